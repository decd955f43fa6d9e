# The game as a player and a packager get it: the Debian package, built with dpkg-buildpackage
# from a copy of this tree; its files, metainfo, desktop entry and lintian's verdict; the
# packaged game played as installed; and a second build, from another path under another umask,
# that must give the same packages byte for byte. The first build is made afresh on every run.
set(package_build "${CMAKE_CURRENT_BINARY_DIR}/package")

add_test(NAME install.package
    COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/install/build-package.sh"
        "${PROJECT_SOURCE_DIR}" "${package_build}/zgadnij" 022)
set_tests_properties(install.package PROPERTIES FIXTURES_SETUP zgadnij_package TIMEOUT 1800)

add_test(NAME install.contents
    COMMAND ${Python3_EXECUTABLE} -B "${CMAKE_CURRENT_SOURCE_DIR}/install/test_package.py"
        "${package_build}")
add_test(NAME install.play
    COMMAND ${Python3_EXECUTABLE} -B "${CMAKE_CURRENT_SOURCE_DIR}/install/test_installed.py"
        "${package_build}" "$<TARGET_FILE:zgadnij>" "${PROJECT_SOURCE_DIR}/data"
        "$<TARGET_FILE:zgadnij_file_changes>")
add_test(NAME install.reproducible
    COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/install/reproducible.sh" "${PROJECT_SOURCE_DIR}"
        "${package_build}" "${CMAKE_CURRENT_BINARY_DIR}/package-again/at/another/path/source")
set_tests_properties(install.contents install.play PROPERTIES
    FIXTURES_REQUIRED zgadnij_package TIMEOUT 300 ENVIRONMENT PYTHONPATH=${CMAKE_CURRENT_SOURCE_DIR})
set_tests_properties(install.reproducible PROPERTIES FIXTURES_REQUIRED zgadnij_package TIMEOUT 1800)
set_tests_properties(install.package install.contents install.play install.reproducible
    PROPERTIES LABELS install)
