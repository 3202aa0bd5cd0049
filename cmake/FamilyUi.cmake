# The family's window kit (family/ui): look-and-feel, controls, pop-up help and
# the shared settings file. It is JUCE code, so it stays out of the core
# library; an object library of its own, compiled with the plug-in's JUCE
# settings and linked into the plug-in's shared code (and from there into the
# tests that use it).
#
# Its typeface, Inter Light and Regular, comes from Debian's fonts-inter
# (installed by scripts/install-deps.sh) and is compiled into the binary, so
# no window depends on the fonts of the system it runs on. The fonts carry
# their SIL Open Font License notice in their own name tables.
set(QMZ_INTER_DIR "/usr/share/fonts/opentype/inter" CACHE PATH "Folder holding Inter-Light.otf and Inter-Regular.otf")
foreach(weight Light Regular)
    set(font "${QMZ_INTER_DIR}/Inter-${weight}.otf")
    if(NOT EXISTS "${font}")
        message(FATAL_ERROR "${font} not found: install Debian's fonts-inter (scripts/install-deps.sh does), "
                            "or pass -DQMZ_INTER_DIR=<folder with Inter-Light.otf and Inter-Regular.otf>")
    endif()
    list(APPEND QMZ_INTER_FONTS "${font}")
endforeach()

# Symbols FamilyFonts::InterLight_otf and FamilyFonts::InterRegular_otf.
juce_add_binary_data(qmz_family_fonts
    HEADER_NAME FamilyFonts.h
    NAMESPACE FamilyFonts
    SOURCES ${QMZ_INTER_FONTS})

file(GLOB QMZ_FAMILY_UI_SOURCES CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/family/ui/*.cpp")
add_library(qmz_family_ui OBJECT ${QMZ_FAMILY_UI_SOURCES})
target_include_directories(qmz_family_ui PRIVATE
    $<TARGET_PROPERTY:QMZuvavu,INCLUDE_DIRECTORIES>
    $<TARGET_PROPERTY:qmz_family_fonts,INTERFACE_INCLUDE_DIRECTORIES>)
target_compile_definitions(qmz_family_ui PRIVATE $<TARGET_PROPERTY:QMZuvavu,COMPILE_DEFINITIONS>)
target_link_libraries(qmz_family_ui PRIVATE juce::juce_recommended_config_flags)
add_dependencies(qmz_family_ui qmz_family_fonts)
qmz_project_warnings(qmz_family_ui)

target_link_libraries(QMZuvavu PRIVATE qmz_family_ui qmz_family_fonts)
