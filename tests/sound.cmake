# The speaker's tests: the tune parser, the synthesizer rendered offline, the speaker's modes, its
# queue, the sound thread on a device that fails and comes back, the game's sound cues, and the
# real device path end to end: through ALSA's file plugin, including devices that stall or go away
# mid-tune (tests/e2e/test_sound.py), and through a desktop's sound server that is stopped and
# started again (tests/e2e/test_desktop_sound.py).

add_executable(zgadnij_sound_tests
    ${CMAKE_CURRENT_SOURCE_DIR}/TuneParserTest.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/SynthTest.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/SpeakerTest.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/SoundQueueTest.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/SoundPlayerTest.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/SoundCuesTest.cpp)
target_link_libraries(zgadnij_sound_tests PRIVATE zgadnij_game zgadnij_warnings GTest::gtest_main)
# Each case with a timeout of its own: a case that hangs fails alone, and soon.
gtest_discover_tests(zgadnij_sound_tests DISCOVERY_TIMEOUT 30 PROPERTIES LABELS sound TIMEOUT 60)

add_executable(play_tune ${CMAKE_CURRENT_SOURCE_DIR}/playTune.cpp)
target_link_libraries(play_tune PRIVATE zgadnij_sound zgadnij_warnings)

# The sound end to end: play_tune's runs, and whole games (two CTest tests that run side by side).
foreach(part IN ITEMS PlayTune Game)
    add_test(NAME e2e_sound_${part}
             COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_CURRENT_SOURCE_DIR}/e2e/test_sound.py
                     $<TARGET_FILE:zgadnij> ${PROJECT_SOURCE_DIR}/data $<TARGET_FILE:play_tune>
                     ${part})
    set_tests_properties(e2e_sound_${part} PROPERTIES TIMEOUT 120 LABELS "e2e;sound"
                         ENVIRONMENT PYTHONPATH=${CMAKE_CURRENT_SOURCE_DIR})
endforeach()
# The same through a desktop's sound server: a private PipeWire with WirePlumber and a null sink.
# Not under ThreadSanitizer (the `sound` label): libasound and libpipewire share their ring and
# their locks in ways it cannot see, and report from inside themselves.
add_test(NAME e2e_desktop_sound
         COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_CURRENT_SOURCE_DIR}/e2e/test_desktop_sound.py
                 $<TARGET_FILE:zgadnij> ${PROJECT_SOURCE_DIR}/data)
set_tests_properties(e2e_desktop_sound PROPERTIES TIMEOUT 120 LABELS e2e
                     ENVIRONMENT PYTHONPATH=${CMAKE_CURRENT_SOURCE_DIR})
