# The speaker's tests: the tune parser, the synthesizer rendered offline, the speaker's modes, its
# queue, the game's sound cues, and the real device path end to end through ALSA's file plugin,
# including devices that stall or go away mid-tune.

add_executable(zgadnij_sound_tests
    ${CMAKE_CURRENT_SOURCE_DIR}/TuneParserTest.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/SynthTest.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/SpeakerTest.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/SoundQueueTest.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/SoundPlayerTest.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/SoundCuesTest.cpp)
target_link_libraries(zgadnij_sound_tests PRIVATE zgadnij_game zgadnij_warnings GTest::gtest_main)
gtest_discover_tests(zgadnij_sound_tests DISCOVERY_TIMEOUT 30 PROPERTIES LABELS sound)

add_executable(play_tune ${CMAKE_CURRENT_SOURCE_DIR}/playTune.cpp)
target_link_libraries(play_tune PRIVATE zgadnij_sound zgadnij_warnings)

foreach(device IN ITEMS capture none stuck)
    add_test(NAME sound_e2e_${device}
             COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_CURRENT_SOURCE_DIR}/e2e_sound.py
                     $<TARGET_FILE:play_tune> ${device})
    set_tests_properties(sound_e2e_${device} PROPERTIES TIMEOUT 60 LABELS sound
                          ENVIRONMENT PYTHONPATH=${CMAKE_CURRENT_SOURCE_DIR})
endforeach()
foreach(device IN ITEMS game stalled vanishing)
    add_test(NAME sound_e2e_${device}
             COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_CURRENT_SOURCE_DIR}/e2e_sound.py
                     $<TARGET_FILE:zgadnij> ${device} ${PROJECT_SOURCE_DIR}/data)
    set_tests_properties(sound_e2e_${device} PROPERTIES TIMEOUT 60 LABELS sound
                          ENVIRONMENT PYTHONPATH=${CMAKE_CURRENT_SOURCE_DIR})
endforeach()
