# The pure computation: DSP engines, analysis, planning and the text forms.
# No framework dependency, built once and linked by the plug-in, the offline
# tool, the tests and the benchmarks.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(FFTW3F REQUIRED IMPORTED_TARGET fftw3f)

file(GLOB QMZ_CORE_SOURCES CONFIGURE_DEPENDS
    "${PROJECT_SOURCE_DIR}/dsp/*.cpp"
    "${PROJECT_SOURCE_DIR}/analysis/*.cpp"
    "${PROJECT_SOURCE_DIR}/family/*.cpp"
    "${PROJECT_SOURCE_DIR}/library/*.cpp")

add_library(qmz_core STATIC ${QMZ_CORE_SOURCES})
target_include_directories(qmz_core PUBLIC "${PROJECT_SOURCE_DIR}")
target_link_libraries(qmz_core PUBLIC PkgConfig::FFTW3F Threads::Threads)
target_compile_definitions(qmz_core PUBLIC QMZ_VERSION_STRING="${QMZ_VERSION}")
qmz_project_warnings(qmz_core)

# The true-peak reader's, the suppressor's, the EQ's and the multiband engine's
# vector paths must give their plain loops' values bit for bit: no multiply-add
# may be fused, whatever instruction set a path is built for. Their vector
# helpers are written once for every path and only ever inlined into it, so
# GCC's note that such vectors would pass differently without AVX says nothing;
# GCC gives it past the reach of a pragma, so it is turned off here.
set(QMZ_VECTOR_PATH_OPTIONS "-ffp-contract=off;$<$<CXX_COMPILER_ID:GNU>:-Wno-psabi>")
set_source_files_properties("${PROJECT_SOURCE_DIR}/family/TruePeak.cpp" "${PROJECT_SOURCE_DIR}/dsp/Suppressor.cpp"
    "${PROJECT_SOURCE_DIR}/dsp/ShapeEngine.cpp" PROPERTIES COMPILE_OPTIONS "${QMZ_VECTOR_PATH_OPTIONS}")
# The multiband's square roots only ever see non-negative values, so they need
# no errno and can run several at once.
set_source_files_properties("${PROJECT_SOURCE_DIR}/dsp/SpanEngine.cpp"
                            PROPERTIES COMPILE_OPTIONS "${QMZ_VECTOR_PATH_OPTIONS};-fno-math-errno")
