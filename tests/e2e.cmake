# End-to-end tests: the built game played in a real 80x25 terminal (tmux, with the clock frozen
# by faketime where a round's number must be known) and through pipes.
foreach(theme rounds records stops suspend)
    add_test(NAME e2e_${theme}
             COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_CURRENT_SOURCE_DIR}/e2e/test_${theme}.py
                     $<TARGET_FILE:zgadnij> ${PROJECT_SOURCE_DIR}/data)
    set_tests_properties(e2e_${theme} PROPERTIES TIMEOUT 120 LABELS e2e
                              ENVIRONMENT PYTHONPATH=${CMAKE_CURRENT_SOURCE_DIR})
endforeach()
