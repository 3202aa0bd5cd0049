# libFuzzer targets (tests/fuzz): the plan and curve text readers, their number
# readers, the processor's state restore and the audio file readers, fed arbitrary bytes. The
# sanitizer and coverage flags for the whole tree come from Sanitizers.cmake.
# Run them with scripts/fuzz.sh, which starts from a copy of tests/fuzz/corpus.
set(QMZ_FUZZ_DIR "${PROJECT_SOURCE_DIR}/tests/fuzz")

add_executable(qmz_fuzz_text "${QMZ_FUZZ_DIR}/FuzzText.cpp")
target_link_libraries(qmz_fuzz_text PRIVATE qmz_core)
target_link_options(qmz_fuzz_text PRIVATE -fsanitize=fuzzer)
qmz_project_warnings(qmz_fuzz_text)
set_target_properties(qmz_fuzz_text PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/fuzz")

# The number and white-space readers of the plan, curve and target-file texts, held against each other.
add_executable(qmz_fuzz_numbers "${QMZ_FUZZ_DIR}/FuzzNumbers.cpp")
target_link_libraries(qmz_fuzz_numbers PRIVATE qmz_core)
target_link_options(qmz_fuzz_numbers PRIVATE -fsanitize=fuzzer)
qmz_project_warnings(qmz_fuzz_numbers)
set_target_properties(qmz_fuzz_numbers PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/fuzz")

if(QMZ_BUILD_PLUGIN)
    add_executable(qmz_fuzz_state "${QMZ_FUZZ_DIR}/FuzzState.cpp")
    qmz_use_plugin_code(qmz_fuzz_state)
    target_link_options(qmz_fuzz_state PRIVATE -fsanitize=fuzzer)
    qmz_source_warnings("${QMZ_FUZZ_DIR}/FuzzState.cpp")
    set_target_properties(qmz_fuzz_state PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/fuzz")

    # The audio file readers (WAV, AIFF, FLAC, Ogg Vorbis, MP3) as the tool and the standalone program open them.
    add_executable(qmz_fuzz_audio "${QMZ_FUZZ_DIR}/FuzzAudio.cpp")
    qmz_use_plugin_code(qmz_fuzz_audio)
    target_link_libraries(qmz_fuzz_audio PRIVATE qmz_offline)
    target_link_options(qmz_fuzz_audio PRIVATE -fsanitize=fuzzer)
    qmz_source_warnings("${QMZ_FUZZ_DIR}/FuzzAudio.cpp")
    set_target_properties(qmz_fuzz_audio PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/fuzz")
endif()
