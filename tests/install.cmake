# The game as a player and a packager get it: the Debian package, built with dpkg-buildpackage
# from a copy of this tree; its files, metainfo, desktop entry and lintian's verdict; the
# packaged game played as installed; and a second build, from another path under another umask
# and side by side with the first, that must give the same packages byte for byte. Both builds
# are made afresh on every run.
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
# The second build, side by side with the first: the comparison waits for both.
set(package_again "${CMAKE_CURRENT_BINARY_DIR}/package-again/at/another/path/source")
add_test(NAME install.package_again
    COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/install/build-package.sh"
        "${PROJECT_SOURCE_DIR}" "${package_again}" 027)
set_tests_properties(install.package_again PROPERTIES
    FIXTURES_SETUP zgadnij_package_again TIMEOUT 1800)
add_test(NAME install.reproducible
    COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/install/reproducible.sh" "${package_build}"
        "${package_again}")
set_tests_properties(install.contents install.play PROPERTIES
    FIXTURES_REQUIRED zgadnij_package TIMEOUT 300 ENVIRONMENT PYTHONPATH=${CMAKE_CURRENT_SOURCE_DIR})
set_tests_properties(install.reproducible PROPERTIES
    FIXTURES_REQUIRED "zgadnij_package;zgadnij_package_again" TIMEOUT 300)
set_tests_properties(install.package install.package_again install.contents install.play
    install.reproducible PROPERTIES LABELS install)
