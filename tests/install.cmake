# The game as a player gets it: a build of its own configured for /usr, installed into a
# scratch DESTDIR and played there, and packaged as a .deb. The build is made afresh every
# run, so that what it names comes from a first configure, as on a packager's machine.
set(install_build "${CMAKE_CURRENT_BINARY_DIR}/install-build")

add_test(NAME install.build
    COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/install/build.sh"
        "${PROJECT_SOURCE_DIR}" "${install_build}" "${CMAKE_GENERATOR}" "${CMAKE_CXX_COMPILER}")
set_tests_properties(install.build PROPERTIES
    FIXTURES_SETUP zgadnij_install_build TIMEOUT 600 RESOURCE_LOCK zgadnij_install_build)

add_test(NAME install.play
    COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/install/installed-game.sh"
        "${install_build}" "$<TARGET_FILE:zgadnij>" "${PROJECT_SOURCE_DIR}/data")
add_test(NAME install.command
    COMMAND ${Python3_EXECUTABLE} -B "${CMAKE_CURRENT_SOURCE_DIR}/install/test_command.py"
        "${install_build}")
set_tests_properties(install.command PROPERTIES
    ENVIRONMENT PYTHONPATH=${CMAKE_CURRENT_SOURCE_DIR})
add_test(NAME install.deb
    COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/install/deb.sh" "${install_build}")
set_tests_properties(install.play install.command install.deb PROPERTIES
    FIXTURES_REQUIRED zgadnij_install_build TIMEOUT 300)
set_tests_properties(install.build install.play install.command install.deb PROPERTIES
    LABELS install)
