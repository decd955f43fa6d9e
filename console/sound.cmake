# The speaker: the tune player, the square-wave synthesizer and the sound device.
find_package(PkgConfig REQUIRED)
pkg_check_modules(PORTAUDIO REQUIRED IMPORTED_TARGET portaudio-2.0)
pkg_check_modules(ALSA REQUIRED IMPORTED_TARGET alsa)

add_library(zgadnij_sound STATIC
    ${PROJECT_SOURCE_DIR}/console/Speaker.cpp
    ${PROJECT_SOURCE_DIR}/console/TuneParser.cpp
    ${PROJECT_SOURCE_DIR}/console/Synth.cpp
    ${PROJECT_SOURCE_DIR}/console/SilentTimekeeper.cpp
    ${PROJECT_SOURCE_DIR}/console/AudioDevice.cpp)
target_include_directories(zgadnij_sound PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(zgadnij_sound PUBLIC
    PkgConfig::PORTAUDIO PkgConfig::ALSA Threads::Threads ${CMAKE_DL_LIBS})
