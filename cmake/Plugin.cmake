# The plug-in: VST3 (the main format), LV2 and a Standalone from the same code.
# juce_add_plugin's shared-code target is the static library that compiles
# JUCE's modules once; the formats, the tests and the offline tool link it.
set(QMZ_LV2_URI "https://quenmoor.audio/plugins/qm-zuvavu")

juce_add_plugin(QMZuvavu
    PRODUCT_NAME "QM Zuvavu"
    COMPANY_NAME "Quenmoor Audio"
    COMPANY_WEBSITE "https://quenmoor.audio"
    BUNDLE_ID "audio.quenmoor.qmzuvavu"
    VERSION "${QMZ_VERSION}"
    PLUGIN_MANUFACTURER_CODE Qnmr
    PLUGIN_CODE Qzvv
    FORMATS VST3 LV2 Standalone
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT FALSE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS FALSE
    VST3_CATEGORIES Fx
    LV2URI "${QMZ_LV2_URI}"
    COPY_PLUGIN_AFTER_BUILD FALSE)

file(GLOB QMZ_PLUGIN_SOURCES CONFIGURE_DEPENDS
    "${PROJECT_SOURCE_DIR}/plugin/*.cpp"
    "${PROJECT_SOURCE_DIR}/picture/*.cpp"
    "${PROJECT_SOURCE_DIR}/editor/*.cpp")
target_sources(QMZuvavu PRIVATE ${QMZ_PLUGIN_SOURCES})
qmz_source_warnings(${QMZ_PLUGIN_SOURCES})

target_compile_definitions(QMZuvavu PUBLIC
    ${QMZ_JUCE_DEFINITIONS}
    # Debian's JUCE falls back to the plug-in's name, which LV2 refuses.
    "JucePlugin_LV2URI=\"${QMZ_LV2_URI}\"")

target_link_libraries(QMZuvavu
    PRIVATE
        juce::juce_audio_utils
        juce::juce_audio_formats
        juce::juce_dsp
    PUBLIC
        qmz_core
        PkgConfig::QMZ_JUCE_SYSTEM_LIBS
        juce::juce_recommended_config_flags)

include(FamilyUi)

qmz_private_static_libraries(QMZuvavu_VST3)
qmz_private_static_libraries(QMZuvavu_LV2)

# Executables that use the plug-in's code (the tests, the offline tool) take
# JUCE's headers and settings from the shared-code target and link its
# objects, so JUCE's modules are compiled only once.
function(qmz_use_plugin_code target)
    target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:QMZuvavu,INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:QMZuvavu,COMPILE_DEFINITIONS>)
    target_link_libraries(${target} PRIVATE QMZuvavu ${CMAKE_DL_LIBS})
endfunction()

# Copies the built bundles into the user's plug-in folders (~/.vst3, ~/.lv2);
# run by the build script, never by the tests.
get_target_property(QMZ_VST3_BUNDLE QMZuvavu_VST3 JUCE_PLUGIN_ARTEFACT_FILE)
get_target_property(QMZ_LV2_BUNDLE QMZuvavu_LV2 JUCE_PLUGIN_ARTEFACT_FILE)
add_custom_target(install_plugins
    COMMAND ${CMAKE_COMMAND}
        "-DVST3_BUNDLE=${QMZ_VST3_BUNDLE}"
        "-DLV2_BUNDLE=${QMZ_LV2_BUNDLE}"
        -P "${PROJECT_SOURCE_DIR}/cmake/InstallPlugins.cmake"
    DEPENDS QMZuvavu_VST3 QMZuvavu_LV2
    VERBATIM)
