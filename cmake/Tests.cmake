# GoogleTest through ctest. Every test runs with HOME and XDG_CONFIG_HOME in a
# folder of the build tree, so nothing touches the user's own settings.
find_package(GTest REQUIRED)
include(GoogleTest)

set(QMZ_TEST_HOME "${CMAKE_BINARY_DIR}/test-home")
file(MAKE_DIRECTORY "${QMZ_TEST_HOME}/config")
set(QMZ_TEST_ENVIRONMENT "HOME=${QMZ_TEST_HOME}" "XDG_CONFIG_HOME=${QMZ_TEST_HOME}/config"
                         "XDG_CACHE_HOME=${QMZ_TEST_HOME}/cache")

# Each binary's tests carry its name as a label, so that a run can pick whole
# binaries (ctest -L qmz_plugin_tests), as scripts/tsan.sh does.
# Further test properties may follow the target's name.
function(qmz_add_test_binary target)
    gtest_discover_tests(${target}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60
        PROPERTIES ENVIRONMENT "${QMZ_TEST_ENVIRONMENT}" TIMEOUT 600 LABELS ${target} ${ARGN})
endfunction()

# Each source folder includes only the layers below it.
add_test(NAME Structure.FoldersIncludeOnlyTheLayersBelowThem
         COMMAND bash "${PROJECT_SOURCE_DIR}/scripts/check-layers.sh")

# The pure computation.
file(GLOB QMZ_CORE_TEST_SOURCES CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tests/core/*.cpp")
add_executable(qmz_core_tests ${QMZ_CORE_TEST_SOURCES} "${PROJECT_SOURCE_DIR}/tests/support/AllocationCounter.cpp")
target_link_libraries(qmz_core_tests PRIVATE qmz_core GTest::gtest GTest::gtest_main)
# Where scripts/build-mode-set.sh leaves the speech/music detector's labelled set (the test skips without it).
target_compile_definitions(qmz_core_tests PRIVATE "QMZ_MODE_SET_DIR=\"${CMAKE_BINARY_DIR}/mode-set\"")
qmz_project_warnings(qmz_core_tests)
qmz_add_test_binary(qmz_core_tests)

if(QMZ_BUILD_PLUGIN)
    # The processor, its audio chain, hand-over and state, in-process.
    file(GLOB QMZ_PLUGIN_TEST_SOURCES CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tests/plugin/*.cpp")
    add_executable(qmz_plugin_tests ${QMZ_PLUGIN_TEST_SOURCES}
        "${PROJECT_SOURCE_DIR}/tests/support/AllocationCounter.cpp"
        "${PROJECT_SOURCE_DIR}/tests/support/JuceTestMain.cpp")
    qmz_use_plugin_code(qmz_plugin_tests)
    # The standalone program's player is audio-thread code and is tested here, with the allocation counter.
    target_link_libraries(qmz_plugin_tests PRIVATE qmz_standalone GTest::gtest)
    target_compile_definitions(qmz_plugin_tests PRIVATE "QMZ_GOLDEN_DIR=\"${PROJECT_SOURCE_DIR}/tests/golden\"")
    qmz_source_warnings(${QMZ_PLUGIN_TEST_SOURCES})
    qmz_add_test_binary(qmz_plugin_tests)

    # The window kit as a person meets it: real components on an X display
    # (a virtual one when there is none), JUCE's own mouse and key events,
    # pixel probes on rendered images. Every rendering is also written as a
    # PNG into build/gui-snapshots, to be looked at.
    find_package(X11 REQUIRED)
    file(GLOB QMZ_GUI_TEST_SOURCES CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tests/gui/*.cpp")
    add_executable(qmz_gui_tests ${QMZ_GUI_TEST_SOURCES})
    qmz_use_plugin_code(qmz_gui_tests)
    # The offline tool's commands too: a window and a file must learn the same plan.
    # The standalone program's bar too: what it learns and exports is held against the tool's.
    target_link_libraries(qmz_gui_tests PRIVATE qmz_cli qmz_standalone GTest::gtest X11::X11)
    target_compile_definitions(qmz_gui_tests PRIVATE "QMZ_GUI_SNAPSHOT_DIR=\"${CMAKE_BINARY_DIR}/gui-snapshots\""
                                                     "QMZ_CLI_TOOL=\"$<TARGET_FILE:qm-zuvavu>\"")
    qmz_source_warnings(${QMZ_GUI_TEST_SOURCES})
    set_target_properties(qmz_gui_tests PROPERTIES
        CROSSCOMPILING_EMULATOR "${PROJECT_SOURCE_DIR}/scripts/with-display.sh")
    # One window test at a time: they share the display's pointer and focus.
    qmz_add_test_binary(qmz_gui_tests RESOURCE_LOCK qmz_display)

    # The offline tool: its commands in-process and the built program, and the golden snapshot of its outputs.
    file(GLOB QMZ_CLI_TEST_SOURCES CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tests/cli/*.cpp")
    add_executable(qmz_cli_tests ${QMZ_CLI_TEST_SOURCES} "${PROJECT_SOURCE_DIR}/tests/support/JuceTestMain.cpp")
    qmz_use_plugin_code(qmz_cli_tests)
    # LAME makes the MP3 files the reader is tested on.
    target_link_libraries(qmz_cli_tests PRIVATE qmz_cli GTest::gtest mp3lame)
    target_compile_definitions(qmz_cli_tests PRIVATE
        "QMZ_CLI_TOOL=\"$<TARGET_FILE:qm-zuvavu>\""
        "QMZ_STANDALONE_PROGRAM=\"$<TARGET_FILE:QMZuvavu_Standalone>\""
        "QMZ_GOLDEN_DIR=\"${PROJECT_SOURCE_DIR}/tests/golden\"")
    # The standalone program too: its --version and --help are held to the tool's conventions.
    add_dependencies(qmz_cli_tests qm-zuvavu QMZuvavu_Standalone)
    qmz_source_warnings(${QMZ_CLI_TEST_SOURCES})
    qmz_add_test_binary(qmz_cli_tests)

    include(HostTest)
endif()
