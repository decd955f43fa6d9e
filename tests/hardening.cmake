# Hardening tests: the built game killed with SIGKILL at many moments of a record entry, fed
# hostile input and damaged record files, and left by every way out, each time checking the
# record files and the terminal it gives back. They run the game on pseudo-terminals of their
# own and through pipes. fileChanges is preloaded into the game to widen the moments between
# its file replacements, to kill it before a given change to the file system, or to trace them;
# recordEntry prints the entry file the game would write for two lines.
# heldThreadStart is preloaded to hold each new thread before its own code runs.
add_library(zgadnij_file_changes MODULE ${CMAKE_CURRENT_SOURCE_DIR}/hardening/fileChanges.cpp)
target_link_libraries(zgadnij_file_changes PRIVATE ${CMAKE_DL_LIBS} zgadnij_warnings)
add_library(zgadnij_held_thread_start MODULE
            ${CMAKE_CURRENT_SOURCE_DIR}/hardening/heldThreadStart.cpp)
target_link_libraries(zgadnij_held_thread_start PRIVATE ${CMAKE_DL_LIBS} zgadnij_warnings)
add_executable(zgadnij_record_entry ${CMAKE_CURRENT_SOURCE_DIR}/hardening/recordEntry.cpp)
target_link_libraries(zgadnij_record_entry PRIVATE zgadnij_records zgadnij_warnings)

# The themes that watch or cut short the game's file changes get the fileChanges library and
# the recordEntry program too.
set(themes_with_file_changes kills crash_states terminal_state interleavings record_places
    stopped_stores trust)
foreach(theme kills crash_states hostile_input terminal_state terminal_manners interleavings
              record_places overflow shared_machine stopped_stores trust)
    set(tools)
    if(theme IN_LIST themes_with_file_changes)
        set(tools $<TARGET_FILE:zgadnij_file_changes> $<TARGET_FILE:zgadnij_record_entry>)
    endif()
    add_test(NAME hardening_${theme}
             COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_CURRENT_SOURCE_DIR}/hardening/test_${theme}.py
                     $<TARGET_FILE:zgadnij> ${PROJECT_SOURCE_DIR}/data ${tools})
    set_tests_properties(hardening_${theme} PROPERTIES TIMEOUT 120 LABELS hardening
                              ENVIRONMENT PYTHONPATH=${CMAKE_CURRENT_SOURCE_DIR})
endforeach()
set_property(TEST hardening_terminal_state APPEND PROPERTY
             ENVIRONMENT HELD_THREAD_START=$<TARGET_FILE:zgadnij_held_thread_start>)
# Three games at a time through 200 interleavings: room for a slow, small machine.
set_tests_properties(hardening_interleavings PROPERTIES TIMEOUT 300)
