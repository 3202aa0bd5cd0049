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

# The true-peak reader's, the I/O stage's, the suppressor's, the EQ's and the
# multiband engine's vector paths must give their plain loops' values bit for
# bit: no multiply-add may be fused, whatever instruction set a path is built
# for (clang fuses within an expression by default, even at -O0, and its fused
# a * b - c * d turns the sign of a NaN).
#
# Their vector helpers are written once for every path and built without AVX,
# so they take and give vectors by reference. The compilers' -Wpsabi warnings
# stay on: a vector of eight floats or four doubles passed by value into or out
# of a function built without AVX travels elsewhere than an AVX caller expects,
# and the warning makes that fail the build.
set(QMZ_VECTOR_PATH_OPTIONS "-ffp-contract=off")
set_source_files_properties("${PROJECT_SOURCE_DIR}/family/TruePeak.cpp" "${PROJECT_SOURCE_DIR}/family/IoStage.cpp"
    "${PROJECT_SOURCE_DIR}/dsp/Suppressor.cpp" "${PROJECT_SOURCE_DIR}/dsp/ShapeEngine.cpp"
    PROPERTIES COMPILE_OPTIONS "${QMZ_VECTOR_PATH_OPTIONS}")
# The multiband's square roots only ever see non-negative values, so they need
# no errno and can run several at once.
set_source_files_properties("${PROJECT_SOURCE_DIR}/dsp/SpanEngine.cpp"
                            PROPERTIES COMPILE_OPTIONS "${QMZ_VECTOR_PATH_OPTIONS};-fno-math-errno")
