# Warnings are errors in the project's own code only; JUCE's sources keep
# their own flags. No fast-math anywhere: the analysis relies on NaN checks.
set(QMZ_WARNING_FLAGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Werror)

function(qmz_project_warnings target)
    target_compile_options(${target} PRIVATE ${QMZ_WARNING_FLAGS})
endfunction()

# For targets that also compile JUCE's module sources: only our files get the flags.
function(qmz_source_warnings)
    set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS "${QMZ_WARNING_FLAGS}")
endfunction()

# The fuzz build is the one built with clang, which warns about things g++
# (the project's compiler) does not: there warnings are shown, not fatal.
if(QMZ_FUZZ)
    list(REMOVE_ITEM QMZ_WARNING_FLAGS -Werror)
endif()
