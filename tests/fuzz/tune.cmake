add_executable(FuzzTuneParser ${CMAKE_CURRENT_SOURCE_DIR}/FuzzTuneParser.cpp)
target_link_libraries(FuzzTuneParser PRIVATE zgadnij_sound)
target_link_options(FuzzTuneParser PRIVATE -fsanitize=fuzzer)
