# The speaker: the tune player, the square-wave synthesizer and the sound device.
find_package(PkgConfig REQUIRED)
pkg_check_modules(PORTAUDIO REQUIRED IMPORTED_TARGET portaudio-2.0)

add_library(zgadnij_sound STATIC
    ${PROJECT_SOURCE_DIR}/console/Speaker.cpp
    ${PROJECT_SOURCE_DIR}/console/TuneParser.cpp
    ${PROJECT_SOURCE_DIR}/console/Synth.cpp
    ${PROJECT_SOURCE_DIR}/console/SilentTimekeeper.cpp
    ${PROJECT_SOURCE_DIR}/console/AudioDevice.cpp)
target_include_directories(zgadnij_sound PUBLIC ${PROJECT_SOURCE_DIR})
# PortAudio's header only: the library itself is loaded when the device is opened, off the path
# to the first screen (see AudioDevice.cpp).
target_include_directories(zgadnij_sound PRIVATE ${PORTAUDIO_INCLUDE_DIRS})
target_link_libraries(zgadnij_sound PUBLIC Threads::Threads ${CMAKE_DL_LIBS})
if(NOT APPLE)
    # PortAudio, loaded later, must find the game's jack_client_open in place of libjack's.
    target_link_options(zgadnij_sound INTERFACE "LINKER:--export-dynamic-symbol=jack_client_open")
endif()
