# ThreadSanitizer (QMZ_TSAN): everything in the tree, JUCE's modules included,
# is instrumented, so the plug-in's cross-thread hand-over is checked as a
# whole. -O1 keeps the reports' stacks readable without making the tests crawl.
if(QMZ_TSAN)
    if(QMZ_FUZZ)
        message(FATAL_ERROR "QMZ_TSAN and QMZ_FUZZ cannot be combined: ThreadSanitizer excludes AddressSanitizer")
    endif()
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -g -O1)
    add_link_options(-fsanitize=thread)
endif()

# libFuzzer (QMZ_FUZZ): coverage, AddressSanitizer and UndefinedBehaviorSanitizer
# on the whole tree, so the fuzzer sees into the core library and JUCE's XML
# reader alike; only the fuzz targets (cmake/Fuzz.cmake) link libFuzzer's main.
# Undefined behaviour stays recoverable here and is made fatal at run time
# (UBSAN_OPTIONS=halt_on_error=1), so a report in code that is not ours can be
# suppressed without a rebuild.
if(QMZ_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "QMZ_FUZZ needs clang for libFuzzer (found ${CMAKE_CXX_COMPILER_ID}): "
                            "configure a fresh build tree with CC=clang CXX=clang++")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -g)
    add_link_options(-fsanitize=address,undefined)
endif()
