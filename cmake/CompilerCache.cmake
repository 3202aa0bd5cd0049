# Rebuilds and CI runs on the same machine skip unchanged JUCE modules.
find_program(QMZ_CCACHE ccache)
if(QMZ_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
    set(CMAKE_C_COMPILER_LAUNCHER "${QMZ_CCACHE}")
    set(CMAKE_CXX_COMPILER_LAUNCHER "${QMZ_CCACHE}")
endif()
