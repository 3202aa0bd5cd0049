# The pure computation: DSP engines, analysis, planning and the text forms.
# No framework dependency, built once and linked by the plug-in, the offline
# tool, the tests and the benchmarks.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(FFTW3F REQUIRED IMPORTED_TARGET fftw3f)

# FFTW's planner is one state per copy of the library, and its plans may only
# be made and destroyed by one thread at a time. A host process often holds
# other FFTW users (its own analysers, other plug-ins, this plug-in's other
# format), none of which would take our lock. So every module links a private,
# static FFTW: the plug-in's libraries keep its symbols to themselves (see
# qmz_private_static_libraries), and our lock then covers every planner call
# that reaches that copy.
find_library(QMZ_FFTW3F_STATIC NAMES libfftw3f.a HINTS ${FFTW3F_LIBRARY_DIRS} NO_CACHE)
if(NOT QMZ_FFTW3F_STATIC)
    message(FATAL_ERROR "The static single-precision FFTW (libfftw3f.a, Debian's libfftw3-dev) was not found")
endif()
add_library(qmz_fftw3f STATIC IMPORTED)
set_target_properties(qmz_fftw3f PROPERTIES
    IMPORTED_LOCATION "${QMZ_FFTW3F_STATIC}"
    INTERFACE_INCLUDE_DIRECTORIES "${FFTW3F_INCLUDE_DIRS}"
    INTERFACE_LINK_LIBRARIES "m")

# Keeps the symbols of every static library linked into a shared module
# (FFTW, the core, JUCE's code) out of its dynamic symbol table, so that two
# of our libraries in one process (the VST3 and the LV2) or a host's own FFTW
# never bind to each other's copies.
function(qmz_private_static_libraries target)
    target_link_options(${target} PRIVATE "LINKER:--exclude-libs,ALL")
endfunction()

file(GLOB QMZ_CORE_SOURCES CONFIGURE_DEPENDS
    "${PROJECT_SOURCE_DIR}/dsp/*.cpp"
    "${PROJECT_SOURCE_DIR}/analysis/*.cpp"
    "${PROJECT_SOURCE_DIR}/family/*.cpp"
    "${PROJECT_SOURCE_DIR}/library/*.cpp")

add_library(qmz_core STATIC ${QMZ_CORE_SOURCES})
target_include_directories(qmz_core PUBLIC "${PROJECT_SOURCE_DIR}")
target_link_libraries(qmz_core PUBLIC qmz_fftw3f Threads::Threads)
target_compile_definitions(qmz_core PUBLIC QMZ_VERSION_STRING="${QMZ_VERSION}")
qmz_project_warnings(qmz_core)

# Every vector path of the core must give its plain loops' values bit for bit:
# no multiply-add may be fused behind the code's back, whatever instruction set
# a path is built for (clang fuses within an expression by default, even at -O0,
# and its fused a * b - c * d turns the sign of a NaN). Where a reader fuses on
# purpose it calls the instruction itself. The core's square roots need no
# errno, so several can run at once.
#
# The vector helpers are written once for every path and built without AVX, so
# they take and give vectors by reference (simd/Vectors.h). The compilers'
# -Wpsabi warnings stay on: a vector of eight floats or four doubles passed by
# value into or out of a function built without AVX travels elsewhere than an
# AVX caller expects, and the warning makes that fail the build.
target_compile_options(qmz_core PRIVATE -ffp-contract=off -fno-math-errno)
