# What `cmake --install` puts in place, and so what the Debian package (debian/) holds: the
# game, `zgadnij`, in games/ on Debian (bin/ elsewhere); the starting record files in
# share/zgadnij/; the desktop entry in share/applications/, its icon in share/icons/ and the
# AppStream metainfo in share/metainfo/; the README in share/doc/zgadnij/; the manual page in
# man6 (English) and pl/man6 (Polish). Configure with the prefix to install to, so that the
# game finds its starting files there.
if(EXISTS /etc/debian_version)
    set(games_dir_default games)
else()
    set(games_dir_default "${CMAKE_INSTALL_BINDIR}")
endif()
set(ZGADNIJ_INSTALL_GAMESDIR "${games_dir_default}" CACHE PATH
    "Where cmake --install puts the zgadnij command, relative to the install prefix")
set(ZGADNIJ_APPSTREAM_ID example.c_seed_efead7bd.zgadnij)

cmake_path(ABSOLUTE_PATH ZGADNIJ_INSTALL_GAMESDIR BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}"
           NORMALIZE OUTPUT_VARIABLE zgadnij_command)
string(APPEND zgadnij_command /zgadnij)
configure_file(${PROJECT_SOURCE_DIR}/cmake/zgadnij.desktop.in
               ${PROJECT_BINARY_DIR}/zgadnij.desktop @ONLY)

install(TARGETS zgadnij RUNTIME DESTINATION "${ZGADNIJ_INSTALL_GAMESDIR}")
install(FILES ${PROJECT_SOURCE_DIR}/data/hi.dat ${PROJECT_SOURCE_DIR}/data/points.dat
        DESTINATION "${CMAKE_INSTALL_DATADIR}/zgadnij")
install(FILES ${PROJECT_BINARY_DIR}/zgadnij.desktop
        DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES ${PROJECT_SOURCE_DIR}/cmake/zgadnij.svg
        DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")
install(FILES ${PROJECT_SOURCE_DIR}/cmake/zgadnij.metainfo.xml
        DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo"
        RENAME ${ZGADNIJ_APPSTREAM_ID}.metainfo.xml)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION "${CMAKE_INSTALL_DOCDIR}")
install(FILES ${PROJECT_SOURCE_DIR}/doc/zgadnij.6 DESTINATION "${CMAKE_INSTALL_MANDIR}/man6")
install(FILES ${PROJECT_SOURCE_DIR}/doc/pl/zgadnij.6
        DESTINATION "${CMAKE_INSTALL_MANDIR}/pl/man6")

# What the game was built to find; say so when it is installed elsewhere, or built for play.sh.
install(CODE "set(zgadnij_starting_files [[${ZGADNIJ_STARTING_FILES_DIR}]])
    set(zgadnij_data_dir [[${CMAKE_INSTALL_DATADIR}]])
    set(zgadnij_finds_record [[${ZGADNIJ_PLAYER_RECORD_DIRECTORY}]])")
install(CODE [[
    set(installed "${CMAKE_INSTALL_PREFIX}/${zgadnij_data_dir}/zgadnij")
    if(NOT zgadnij_starting_files STREQUAL installed)
        message(WARNING "This zgadnij takes its starting files from ${zgadnij_starting_files}, "
            "not from ${installed}: configure a build directory with "
            "-DCMAKE_INSTALL_PREFIX=${CMAKE_INSTALL_PREFIX} to install it there.")
    endif()
    if(NOT zgadnij_finds_record)
        message(WARNING "This zgadnij is built to play only where it is started "
            "(-DZGADNIJ_PLAYER_RECORD_DIRECTORY=OFF, as the presets have it): started from "
            "the menu, it finds no record.")
    endif()]])
