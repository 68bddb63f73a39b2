# The player for Windows, against the SDK headers MinGW-w64 ships.
enable_language(RC)

add_executable(orvanefi WIN32
  ${PLAYER_SOURCES}
  platform/windows/guids.cpp
  res/orvanefi.rc)
target_include_directories(orvanefi PRIVATE ${PLAYER_INCLUDES} platform/windows)
target_link_libraries(orvanefi PRIVATE ole32 user32 gdi32)
target_link_options(orvanefi PRIVATE -static -static-libgcc -static-libstdc++)
