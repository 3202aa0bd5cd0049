# JUCE 8: an installed package or JUCE_DIR first, else the source tree that
# scripts/fetch-juce.sh unpacked (QMZ_JUCE_SOURCE, or found in its cache).
set(QMZ_JUCE_SOURCE "" CACHE PATH "An unpacked JUCE 8 source tree")

find_package(JUCE 8 CONFIG QUIET)

if(NOT JUCE_FOUND)
    if(NOT QMZ_JUCE_SOURCE)
        if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
            set(_qmz_cache "$ENV{XDG_CACHE_HOME}/qm-zuvavu")
        else()
            set(_qmz_cache "$ENV{HOME}/.cache/qm-zuvavu")
        endif()
        file(GLOB _qmz_juce_trees LIST_DIRECTORIES true "${_qmz_cache}/juce-8*")
        list(SORT _qmz_juce_trees)
        list(REVERSE _qmz_juce_trees)
        foreach(_tree IN LISTS _qmz_juce_trees)
            if(EXISTS "${_tree}/CMakeLists.txt")
                set(QMZ_JUCE_SOURCE "${_tree}" CACHE PATH "An unpacked JUCE 8 source tree" FORCE)
                break()
            endif()
        endforeach()
    endif()
    if(NOT QMZ_JUCE_SOURCE OR NOT EXISTS "${QMZ_JUCE_SOURCE}/CMakeLists.txt")
        message(FATAL_ERROR "JUCE 8 not found: run scripts/fetch-juce.sh, or pass -DQMZ_JUCE_SOURCE=<tree> or -DJUCE_DIR=<install>")
    endif()
    add_subdirectory("${QMZ_JUCE_SOURCE}" juce EXCLUDE_FROM_ALL)
endif()

# Debian's JUCE links the system's codecs and image libraries instead of
# bundled copies, so everything that links JUCE's modules needs them too.
pkg_check_modules(QMZ_JUCE_SYSTEM_LIBS REQUIRED IMPORTED_TARGET
    zlib libjpeg libpng flac vorbisenc vorbisfile vorbis ogg freetype2 fontconfig alsa)

set(QMZ_JUCE_DEFINITIONS
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_MODAL_LOOPS_PERMITTED=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    # The standalone program plays through ALSA or JACK; JUCE opens libjack at
    # run time, so the program still starts where JACK is not installed.
    JUCE_JACK=1
    # MP3 is read through libmpg123 (offline/Decoders.cpp); JUCE's own decoder reads past its arrays on damaged
    # files, so it is not built at all.
    JUCE_USE_MP3AUDIOFORMAT=0)
