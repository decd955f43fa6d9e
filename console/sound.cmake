# Placeholder until the speaker lands.
add_library(zgadnij_sound STATIC console/Speaker.cpp)
target_include_directories(zgadnij_sound PUBLIC ${PROJECT_SOURCE_DIR})
