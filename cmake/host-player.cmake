# The player for Linux, against our Windows layer.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
pkg_check_modules(ALSA REQUIRED IMPORTED_TARGET alsa)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET
  libavformat libavcodec libavutil libswscale libswresample)
find_package(Threads REQUIRED)
include(cmake/distribution-flags.cmake)

add_subdirectory(winlayer)

# The player's code without the start-up, for the tests to drive.
add_library(orvanefi_player STATIC ${PLAYER_SOURCES})
target_include_directories(orvanefi_player PUBLIC ${PLAYER_INCLUDES})
target_link_libraries(orvanefi_player PUBLIC winlayer)

# Its start-up, which answers --help and --version with the player's own
# name and version.
add_library(orvanefi_startup OBJECT winlayer/runtime/startup.cpp)
target_link_libraries(orvanefi_startup PRIVATE winlayer)
target_compile_definitions(orvanefi_startup PRIVATE
  WINLAYER_PROGRAM_NAME="orvanefi" WINLAYER_PROGRAM_VERSION="${PROJECT_VERSION}"
  WINLAYER_PROGRAM_SUMMARY="Plays the movie orvanefi.dat of the working directory full-screen, then quits.")
add_executable(orvanefi $<TARGET_OBJECTS:orvanefi_startup>)
target_link_libraries(orvanefi PRIVATE orvanefi_player winlayer)

add_subdirectory(tools)
add_subdirectory(res)
include(cmake/host-install.cmake)

if(ORVANEFI_FUZZ)
  add_subdirectory(fuzz)
endif()

# The tests need GoogleTest, which building and playing alone do not
# (scripts/install-deps --test installs it).
include(CTest)
if(BUILD_TESTING)
  find_package(GTest)
  if(GTest_FOUND)
    include(GoogleTest)
    add_subdirectory(tests)
  else()
    message(STATUS "No GoogleTest: the tests are left out")
  endif()
endif()

option(ORVANEFI_BENCHMARKS "Build the benchmarks" ON)
if(ORVANEFI_BENCHMARKS)
  add_subdirectory(bench)
endif()
