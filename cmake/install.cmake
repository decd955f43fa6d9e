# Install and package.
# cmake --install: the command `zgadnij`, a launcher that finds the player a record, in games/
# on Debian (bin/ elsewhere), and the game it starts in libexec/zgadnij/; the starting record
# files in share/zgadnij/, the desktop entry in share/applications/ and its icon in
# share/icons/, the README, the copyright and the changelog in share/doc/zgadnij/, the manual
# page in man6 (English) and pl/man6 (Polish), gzipped. cpack -G DEB packages the same files
# for Debian and Ubuntu; configure with -DCMAKE_INSTALL_PREFIX=/usr for it, so the game names
# /usr/share/zgadnij.
if(EXISTS /etc/debian_version)
    set(games_dir_default games)
else()
    set(games_dir_default "${CMAKE_INSTALL_BINDIR}")
endif()
set(ZGADNIJ_INSTALL_GAMESDIR "${games_dir_default}" CACHE PATH
    "Where cmake --install puts the zgadnij command, relative to the install prefix")
set(ZGADNIJ_INSTALL_GAMEDIR "${CMAKE_INSTALL_LIBEXECDIR}/zgadnij" CACHE PATH
    "Where cmake --install puts the game that the command starts, relative to the install prefix")

# The launcher finds the game and the starting files from where it lies itself, so the tree
# installed under any prefix or DESTDIR plays as it is.
foreach(dir GAMESDIR GAMEDIR)
    cmake_path(ABSOLUTE_PATH ZGADNIJ_INSTALL_${dir} BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}"
               NORMALIZE OUTPUT_VARIABLE full_${dir})
endforeach()
set(launcher_full "${full_GAMESDIR}/zgadnij")
cmake_path(RELATIVE_PATH full_GAMEDIR BASE_DIRECTORY "${full_GAMESDIR}"
           OUTPUT_VARIABLE launcher_to_game)
string(APPEND launcher_to_game /zgadnij)
cmake_path(RELATIVE_PATH CMAKE_INSTALL_FULL_DATADIR BASE_DIRECTORY "${full_GAMESDIR}"
           OUTPUT_VARIABLE launcher_to_starting)
string(APPEND launcher_to_starting /zgadnij)
configure_file(${PROJECT_SOURCE_DIR}/cmake/launcher.sh.in ${PROJECT_BINARY_DIR}/launcher/zgadnij
               @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/zgadnij.desktop.in
               ${PROJECT_BINARY_DIR}/launcher/zgadnij.desktop @ONLY)

install(PROGRAMS ${PROJECT_BINARY_DIR}/launcher/zgadnij DESTINATION "${ZGADNIJ_INSTALL_GAMESDIR}")
install(TARGETS zgadnij RUNTIME DESTINATION "${ZGADNIJ_INSTALL_GAMEDIR}")
install(FILES ${PROJECT_BINARY_DIR}/launcher/zgadnij.desktop
        DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES ${PROJECT_SOURCE_DIR}/cmake/zgadnij.svg
        DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")
install(FILES ${PROJECT_SOURCE_DIR}/data/hi.dat ${PROJECT_SOURCE_DIR}/data/points.dat DESTINATION "${CMAKE_INSTALL_DATADIR}/zgadnij")
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/cmake/deb/copyright DESTINATION "${CMAKE_INSTALL_DOCDIR}")

# Installs SOURCE (relative to the source tree) into DESTINATION gzipped, made at build time.
find_program(GZIP_EXECUTABLE gzip)
function(zgadnij_install_gzipped source destination)
    if(NOT GZIP_EXECUTABLE)
        install(FILES "${PROJECT_SOURCE_DIR}/${source}" DESTINATION "${destination}")
        return()
    endif()
    # -n: no name or time stamp in the archive, so that two builds make the same package.
    set(gzipped "${PROJECT_BINARY_DIR}/${source}.gz")
    cmake_path(GET gzipped PARENT_PATH gzipped_dir)
    add_custom_command(OUTPUT "${gzipped}"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${gzipped_dir}"
        COMMAND sh -c "'${GZIP_EXECUTABLE}' -9n -c '${PROJECT_SOURCE_DIR}/${source}' > '${gzipped}'"
        DEPENDS "${PROJECT_SOURCE_DIR}/${source}" VERBATIM)
    set_property(GLOBAL APPEND PROPERTY zgadnij_gzipped "${gzipped}")
    install(FILES "${gzipped}" DESTINATION "${destination}")
endfunction()

foreach(page zgadnij.6 pl/zgadnij.6)
    cmake_path(GET page PARENT_PATH lang)
    cmake_path(APPEND CMAKE_INSTALL_MANDIR "${lang}" man6 OUTPUT_VARIABLE page_dir)
    zgadnij_install_gzipped(doc/${page} "${page_dir}")
endforeach()
zgadnij_install_gzipped(cmake/deb/changelog "${CMAKE_INSTALL_DOCDIR}")
get_property(gzipped GLOBAL PROPERTY zgadnij_gzipped)
if(gzipped)
    add_custom_target(zgadnij_gzipped ALL DEPENDS ${gzipped})
endif()

# The game names its starting files as configured; say so when they are installed elsewhere.
install(CODE "set(zgadnij_starting_files [[${ZGADNIJ_STARTING_FILES_DIR}]])
    set(zgadnij_data_dir [[${CMAKE_INSTALL_DATADIR}]])")
install(CODE [[
    set(installed "${CMAKE_INSTALL_PREFIX}/${zgadnij_data_dir}/zgadnij")
    if(NOT zgadnij_starting_files STREQUAL installed)
        message(WARNING "This zgadnij names its starting files in ${zgadnij_starting_files}, "
            "not in ${installed}: configure a build directory with "
            "-DCMAKE_INSTALL_PREFIX=${CMAKE_INSTALL_PREFIX} to install it there.")
    endif()]])

set(ZGADNIJ_PACKAGE_MAINTAINER "Zgadnij maintainers <maintainers@users.noreply.c-seed-efead7bd.example>"
    CACHE STRING "Maintainer named in the .deb")
set(CPACK_PACKAGE_NAME zgadnij)
set(CPACK_PACKAGE_CONTACT "${ZGADNIJ_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Polish number-guessing game for the terminal")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Guess a number from 1 to 10 in three chances, gather points from round to\n"
    "round and beat the record. All in Polish, in colour, with tunes that play\n"
    "while the game goes on.\n"
    "The record is kept in ~/.local/share/zgadnij, or in the directory the game\n"
    "is started from when that holds one.")
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The dependencies are the linked libraries' packages, found by dpkg-shlibdeps. The one
# exception, the only explicit Depends: libasound is loaded when the sound device is opened
# rather than linked, so shlibdeps cannot see it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libasound2")
if(EXISTS /etc/debian_version)
    set(CPACK_GENERATOR DEB)
else()
    set(CPACK_GENERATOR TGZ)
endif()
include(CPack)
