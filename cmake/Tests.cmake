# GoogleTest through ctest. Every test runs with HOME and XDG_CONFIG_HOME in a
# folder of the build tree, so nothing touches the user's own settings.
find_package(GTest REQUIRED)
include(GoogleTest)

set(QMZ_TEST_HOME "${CMAKE_BINARY_DIR}/test-home")
file(MAKE_DIRECTORY "${QMZ_TEST_HOME}/config")
set(QMZ_TEST_ENVIRONMENT "HOME=${QMZ_TEST_HOME}" "XDG_CONFIG_HOME=${QMZ_TEST_HOME}/config"
                         "XDG_CACHE_HOME=${QMZ_TEST_HOME}/cache")

function(qmz_add_test_binary target)
    gtest_discover_tests(${target}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60
        PROPERTIES ENVIRONMENT "${QMZ_TEST_ENVIRONMENT}" TIMEOUT 600)
endfunction()

# The pure computation.
file(GLOB QMZ_CORE_TEST_SOURCES CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tests/core/*.cpp")
add_executable(qmz_core_tests ${QMZ_CORE_TEST_SOURCES} "${PROJECT_SOURCE_DIR}/tests/support/AllocationCounter.cpp")
target_link_libraries(qmz_core_tests PRIVATE qmz_core GTest::gtest GTest::gtest_main)
qmz_project_warnings(qmz_core_tests)
qmz_add_test_binary(qmz_core_tests)

if(QMZ_BUILD_PLUGIN)
    # The processor, its audio chain, hand-over and state, in-process.
    file(GLOB QMZ_PLUGIN_TEST_SOURCES CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tests/plugin/*.cpp")
    add_executable(qmz_plugin_tests ${QMZ_PLUGIN_TEST_SOURCES}
        "${PROJECT_SOURCE_DIR}/tests/support/AllocationCounter.cpp"
        "${PROJECT_SOURCE_DIR}/tests/support/JuceTestMain.cpp")
    qmz_use_plugin_code(qmz_plugin_tests)
    target_link_libraries(qmz_plugin_tests PRIVATE GTest::gtest)
    qmz_source_warnings(${QMZ_PLUGIN_TEST_SOURCES})
    qmz_add_test_binary(qmz_plugin_tests)

    # The offline tool: its commands in-process and the built program, and the golden snapshot of its outputs.
    file(GLOB QMZ_CLI_TEST_SOURCES CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tests/cli/*.cpp")
    add_executable(qmz_cli_tests ${QMZ_CLI_TEST_SOURCES} "${PROJECT_SOURCE_DIR}/tests/support/JuceTestMain.cpp")
    qmz_use_plugin_code(qmz_cli_tests)
    target_link_libraries(qmz_cli_tests PRIVATE qmz_cli GTest::gtest)
    target_compile_definitions(qmz_cli_tests PRIVATE
        "QMZ_CLI_TOOL=\"$<TARGET_FILE:qm-zuvavu>\""
        "QMZ_GOLDEN_DIR=\"${PROJECT_SOURCE_DIR}/tests/golden\"")
    add_dependencies(qmz_cli_tests qm-zuvavu)
    qmz_source_warnings(${QMZ_CLI_TEST_SOURCES})
    qmz_add_test_binary(qmz_cli_tests)

    include(HostTest)
endif()
