# Google Benchmark: speed and memory figures live here, never in tests.
# Run: build/bench/qmz_core_bench and build/bench/qmz_plugin_bench.
find_package(benchmark REQUIRED)

file(GLOB QMZ_CORE_BENCH_SOURCES CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/bench/*.cpp")
add_executable(qmz_core_bench ${QMZ_CORE_BENCH_SOURCES})
target_link_libraries(qmz_core_bench PRIVATE qmz_core benchmark::benchmark benchmark::benchmark_main)
qmz_project_warnings(qmz_core_bench)
set_target_properties(qmz_core_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")

# The whole chain and the offline tool; no main() of their own, each starts JUCE where it needs it.
if(QMZ_BUILD_PLUGIN)
    file(GLOB QMZ_PLUGIN_BENCH_SOURCES CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/bench/plugin/*.cpp")
    add_executable(qmz_plugin_bench ${QMZ_PLUGIN_BENCH_SOURCES})
    qmz_use_plugin_code(qmz_plugin_bench)
    target_link_libraries(qmz_plugin_bench PRIVATE qmz_cli benchmark::benchmark benchmark::benchmark_main)
    qmz_source_warnings(${QMZ_PLUGIN_BENCH_SOURCES})
    set_target_properties(qmz_plugin_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
endif()
