# The player for Windows, against the SDK headers MinGW-w64 ships: a GUI
# program that runs as it is, importing only the system's own DLLs.
enable_language(RC)

# The icon, the version and the copyright that Explorer shows of an
# executable (res/identity.rc): the version is the project's, the copyright
# the licence's line.
file(STRINGS LICENSE ORVANEFI_COPYRIGHT REGEX "^Copyright " LIMIT_COUNT 1)
configure_file(res/identity.h.in res/identity.h @ONLY)
set_source_files_properties(res/identity.rc PROPERTIES
  OBJECT_DEPENDS "${PROJECT_SOURCE_DIR}/res/orvanefi.ico;${PROJECT_BINARY_DIR}/res/identity.h")
function(orvanefi_add_identity target)
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/res/identity.rc)
  target_include_directories(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:RC>:${PROJECT_SOURCE_DIR}/res;${PROJECT_BINARY_DIR}/res>)
endfunction()

add_executable(orvanefi WIN32
  ${PLAYER_SOURCES}
  platform/windows/guids.cpp
  res/orvanefi.rc)
orvanefi_add_identity(orvanefi)
target_include_directories(orvanefi PRIVATE ${PLAYER_INCLUDES} platform/windows)
target_link_libraries(orvanefi PRIVATE ole32 user32 gdi32)
# libgcc, libstdc++ and winpthread go into the executable; release builds
# are stripped.
target_link_options(orvanefi PRIVATE -static -static-libgcc -static-libstdc++
  $<$<CONFIG:Release,MinSizeRel>:-s>)

# The remote control, and the helpers the Wine tests run beside the player.
add_subdirectory(tools/command)
add_subdirectory(tests/windows)

# The package, orvanefi-VERSION-windows-ARCH.zip: the player, the remote
# control, the demo intro under the name the player opens, a readme and the
# licence, as text files with the line ends Windows editors expect. The
# demo is made by the host build's movie maker at packaging time, again
# only when that is newer.
set(ORVANEFI_MOVIEMAKER "${PROJECT_SOURCE_DIR}/build/host/tools/moviemaker/moviemaker"
  CACHE FILEPATH "The host build's movie maker, which makes the packaged demo intro")
install(TARGETS orvanefi orvanefi-command RUNTIME DESTINATION .)
install(CODE "set(moviemaker \"${ORVANEFI_MOVIEMAKER}\")")
install(CODE "set(demo \"${CMAKE_BINARY_DIR}/orvanefi.dat\")")
install(CODE [[
  if(NOT EXISTS "${moviemaker}")
    message(FATAL_ERROR "No movie maker at ${moviemaker} to make the demo intro: build it with "
      "'cmake --preset host && cmake --build --preset host --target moviemaker', "
      "or set ORVANEFI_MOVIEMAKER.")
  endif()
  if(NOT EXISTS "${demo}" OR "${moviemaker}" IS_NEWER_THAN "${demo}")
    message(STATUS "Making the demo intro: ${demo}")
    execute_process(COMMAND "${moviemaker}" --demo --out "${demo}" RESULT_VARIABLE made)
    if(NOT made EQUAL 0)
      file(REMOVE "${demo}")
      message(FATAL_ERROR "The movie maker failed (${made}) to make ${demo}")
    endif()
  endif()
  file(INSTALL "${demo}" DESTINATION "${CMAKE_INSTALL_PREFIX}")
]])
configure_file(LICENSE LICENSE.txt NEWLINE_STYLE CRLF)
math(EXPR ORVANEFI_WINDOWS_BITS "${CMAKE_SIZEOF_VOID_P} * 8")
configure_file(package/windows/README.txt.in README.txt @ONLY NEWLINE_STYLE CRLF)
install(FILES ${CMAKE_BINARY_DIR}/LICENSE.txt ${CMAKE_BINARY_DIR}/README.txt DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME orvanefi)
set(CPACK_PACKAGE_FILE_NAME orvanefi-${PROJECT_VERSION}-windows-${CMAKE_SYSTEM_PROCESSOR})
include(CPack)
