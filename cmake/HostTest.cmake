# A small VST3 host that loads the built bundle from the build tree through the
# VST3 interface and checks what a real host sees, the plug-in's window
# included. It compiles JUCE's hosting side separately, so the plug-in itself
# carries no hosting code. Like a host it owns the X error handler, so it
# shares the window tests' main().
juce_add_console_app(qmz_host_test PRODUCT_NAME "qmz_host_test")
file(GLOB QMZ_HOST_TEST_SOURCES CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tests/host/*.cpp")
target_sources(qmz_host_test PRIVATE ${QMZ_HOST_TEST_SOURCES} "${PROJECT_SOURCE_DIR}/tests/gui/GuiTestMain.cpp")
qmz_source_warnings(${QMZ_HOST_TEST_SOURCES})
target_compile_definitions(qmz_host_test PRIVATE
    ${QMZ_JUCE_DEFINITIONS}
    JUCE_PLUGINHOST_VST3=1
    JUCE_PLUGINHOST_LV2=1
    "QMZ_VST3_BUNDLE=\"${QMZ_VST3_BUNDLE}\""
    "QMZ_LV2_BUNDLE=\"${QMZ_LV2_BUNDLE}\""
    # The plug-in, loaded as a host loads it, must sound exactly like the offline tool.
    "QMZ_CLI_TOOL=\"$<TARGET_FILE:qm-zuvavu>\"")
target_link_libraries(qmz_host_test PRIVATE
    juce::juce_audio_processors
    juce::juce_audio_formats
    juce::juce_recommended_config_flags
    PkgConfig::QMZ_JUCE_SYSTEM_LIBS
    GTest::gtest
    X11::X11)
target_include_directories(qmz_host_test PRIVATE "${PROJECT_SOURCE_DIR}")
add_dependencies(qmz_host_test ${QMZ_PLUGIN_TARGETS} qm-zuvavu)
# The window tests need a display, and one window test at a time.
set_target_properties(qmz_host_test PROPERTIES
    CROSSCOMPILING_EMULATOR "${PROJECT_SOURCE_DIR}/scripts/with-display.sh")
qmz_add_test_binary(qmz_host_test RESOURCE_LOCK qmz_display)

# The LV2 bundle as Linux hosts see it: lilv (the library behind Ardour's and
# Carla's LV2 support) must read the bundle's description and find the binary.
find_program(QMZ_LV2INFO lv2info)
if(QMZ_LV2INFO)
    get_filename_component(QMZ_LV2_DIR "${QMZ_LV2_BUNDLE}" DIRECTORY)
    add_test(NAME Lv2.BundleIsReadableByLilv COMMAND ${QMZ_LV2INFO} "${QMZ_LV2_URI}")
    set_tests_properties(Lv2.BundleIsReadableByLilv PROPERTIES
        ENVIRONMENT "LV2_PATH=${QMZ_LV2_DIR};${QMZ_TEST_ENVIRONMENT}"
        PASS_REGULAR_EXPRESSION "Name: +QM Zuvavu.*Author: +Quenmoor Audio.*Has latency: +yes"
        FAIL_REGULAR_EXPRESSION "error|Error|not found")
endif()

# Each plug-in library keeps its FFTW and its own code to itself.
set(QMZ_PLUGIN_LIBRARIES)
foreach(target IN LISTS QMZ_PLUGIN_TARGETS)
    list(APPEND QMZ_PLUGIN_LIBRARIES "$<TARGET_FILE:${target}>")
endforeach()
add_test(NAME Plugin.LibrariesKeepTheirFftwAndCodePrivate
    COMMAND "${PROJECT_SOURCE_DIR}/tests/host/check-private-symbols.sh" ${QMZ_PLUGIN_LIBRARIES})

# The open window's CPU cost in a host process (scripts/window-cpu.sh runs it):
# the host side above, without the tests, playing audio in real time.
juce_add_console_app(qmz_window_cpu PRODUCT_NAME "qmz_window_cpu")
set(QMZ_WINDOW_CPU_SOURCES "${PROJECT_SOURCE_DIR}/bench/host/window_cpu.cpp")
target_sources(qmz_window_cpu PRIVATE ${QMZ_WINDOW_CPU_SOURCES})
qmz_source_warnings(${QMZ_WINDOW_CPU_SOURCES})
target_compile_definitions(qmz_window_cpu PRIVATE
    ${QMZ_JUCE_DEFINITIONS}
    JUCE_PLUGINHOST_VST3=1
    "QMZ_VST3_BUNDLE=\"${QMZ_VST3_BUNDLE}\"")
target_link_libraries(qmz_window_cpu PRIVATE
    juce::juce_audio_processors
    juce::juce_recommended_config_flags
    PkgConfig::QMZ_JUCE_SYSTEM_LIBS
    X11::X11)
target_include_directories(qmz_window_cpu PRIVATE "${PROJECT_SOURCE_DIR}")
set_target_properties(qmz_window_cpu PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
add_dependencies(qmz_window_cpu QMZuvavu_VST3)

# A JACK client playing the same pink noise into a real host (jalv) for
# scripts/window-cpu.sh.
pkg_check_modules(QMZ_JACK IMPORTED_TARGET jack)
if(QMZ_JACK_FOUND)
    add_executable(qmz_jack_pink "${PROJECT_SOURCE_DIR}/bench/host/jack_pink.cpp")
    qmz_source_warnings("${PROJECT_SOURCE_DIR}/bench/host/jack_pink.cpp")
    target_link_libraries(qmz_jack_pink PRIVATE PkgConfig::QMZ_JACK)
    target_include_directories(qmz_jack_pink PRIVATE "${PROJECT_SOURCE_DIR}")
    set_target_properties(qmz_jack_pink PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
endif()
