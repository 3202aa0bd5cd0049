# The plug-in: VST3 (the main format), LV2 and a Standalone from the same code.
# juce_add_plugin's shared-code target is the static library that compiles
# JUCE's modules once; the formats, the tests and the offline tool link it.
set(QMZ_LV2_URI "https://quenmoor.audio/plugins/qm-zuvavu")

# The formats a host loads: each is a shared module that keeps its symbols
# private, is checked for it, and installs into the per-user folder its bundle
# is named for (~/.vst3, ~/.lv2). A new format is one more word here.
set(QMZ_PLUGIN_FORMATS VST3 LV2)

juce_add_plugin(QMZuvavu
    PRODUCT_NAME "QM Zuvavu"
    COMPANY_NAME "Quenmoor Audio"
    COMPANY_WEBSITE "https://quenmoor.audio"
    BUNDLE_ID "audio.quenmoor.qmzuvavu"
    VERSION "${QMZ_VERSION}"
    PLUGIN_MANUFACTURER_CODE Qnmr
    PLUGIN_CODE Qzvv
    FORMATS ${QMZ_PLUGIN_FORMATS} Standalone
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

set(QMZ_PLUGIN_TARGETS)
set(QMZ_PLUGIN_BUNDLES)
foreach(format IN LISTS QMZ_PLUGIN_FORMATS)
    qmz_private_static_libraries(QMZuvavu_${format})
    get_target_property(QMZ_${format}_BUNDLE QMZuvavu_${format} JUCE_PLUGIN_ARTEFACT_FILE)
    list(APPEND QMZ_PLUGIN_TARGETS QMZuvavu_${format})
    list(APPEND QMZ_PLUGIN_BUNDLES "${QMZ_${format}_BUNDLE}")
endforeach()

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
string(REPLACE ";" "|" QMZ_PLUGIN_BUNDLE_LIST "${QMZ_PLUGIN_BUNDLES}")
add_custom_target(install_plugins
    COMMAND ${CMAKE_COMMAND}
        "-DBUNDLES=${QMZ_PLUGIN_BUNDLE_LIST}"
        -P "${PROJECT_SOURCE_DIR}/cmake/InstallPlugins.cmake"
    DEPENDS ${QMZ_PLUGIN_TARGETS}
    VERBATIM)
