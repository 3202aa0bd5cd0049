# cmake -P script: replaces the installed bundles with the freshly built ones.
# BUNDLES: the bundles, separated by "|"; each goes into the folder under the
# home named for its extension (QM Zuvavu.vst3 into ~/.vst3).
string(REPLACE "|" ";" bundles "${BUNDLES}")
foreach(bundle IN LISTS bundles)
    get_filename_component(name "${bundle}" NAME)
    get_filename_component(extension "${bundle}" LAST_EXT)
    set(dest "$ENV{HOME}/${extension}")
    file(MAKE_DIRECTORY "${dest}")
    file(REMOVE_RECURSE "${dest}/${name}")
    file(COPY "${bundle}" DESTINATION "${dest}")
    message(STATUS "Installed ${dest}/${name}")
endforeach()
