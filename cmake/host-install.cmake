# What `cmake --install` puts in place, and the Debian package of it
# (`cpack -G DEB` in the build folder).
include(GNUInstallDirs)

# The demo intro, made at build time by the movie maker.
set(ORVANEFI_DEMO ${PROJECT_BINARY_DIR}/demo/orvanefi.dat)
add_custom_command(OUTPUT ${ORVANEFI_DEMO}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/demo
  COMMAND moviemaker --demo --out ${ORVANEFI_DEMO}
  DEPENDS moviemaker
  COMMENT "Making the demo intro")
add_custom_target(demo ALL DEPENDS ${ORVANEFI_DEMO})

install(TARGETS orvanefi orvanefi-moviemaker RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The remote control, where this build has it.
if(TARGET orvanefi-command)
  install(TARGETS orvanefi-command RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES ${ORVANEFI_DEMO} DESTINATION ${CMAKE_INSTALL_DATADIR}/orvanefi)

# The manual pages and the package's change log, compressed as Debian's
# policy wants them (gzip -9n: no name or time stamp, the same bytes every
# build).
find_program(GZIP_PROGRAM gzip REQUIRED)
set(ORVANEFI_MAINTAINER "Seed 9e805580 maintainers <maintainers@users.noreply.c-seed-9e805580.example>")
set(ORVANEFI_DEBIAN_REVISION 1)
set(ORVANEFI_DEBIAN_VERSION ${PROJECT_VERSION}-${ORVANEFI_DEBIAN_REVISION})
configure_file(package/debian/changelog.in ${PROJECT_BINARY_DIR}/package/changelog.Debian @ONLY)

foreach(page orvanefi orvanefi-moviemaker orvanefi-command)
  list(APPEND compressed_pages ${PROJECT_BINARY_DIR}/man/${page}.1.gz)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/man/${page}.1.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND ${GZIP_PROGRAM} -9n -c ${PROJECT_SOURCE_DIR}/man/${page}.1 > ${PROJECT_BINARY_DIR}/man/${page}.1.gz
    DEPENDS man/${page}.1)
endforeach()
set(changelog ${PROJECT_BINARY_DIR}/package/changelog.Debian.gz)
add_custom_command(OUTPUT ${changelog}
  COMMAND ${GZIP_PROGRAM} -9n -c ${PROJECT_BINARY_DIR}/package/changelog.Debian > ${changelog}
  DEPENDS ${PROJECT_BINARY_DIR}/package/changelog.Debian)
add_custom_target(compressed_docs ALL DEPENDS ${compressed_pages} ${changelog})
install(FILES ${compressed_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)
install(FILES ${changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES package/debian/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
  RENAME orvanefi)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvanefi)
set(CPACK_PACKAGE_CONTACT ${ORVANEFI_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${ORVANEFI_DEBIAN_REVISION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Self-running full-screen movie intro")
# Lines of at most 80 characters, as the package's tools show them.
set(CPACK_PACKAGE_DESCRIPTION [[
Switches the display to 640 x 480, covers it with a black top-most window
and plays the movie orvanefi.dat of the working directory, then quits.
orvanefi-moviemaker makes such an intro of any movie; orvanefi-command
controls a running one. A demo intro is in /usr/share/orvanefi.]])
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
# The libraries the programs link as dpkg-shlibdeps finds them: SDL2, the
# sound server's client library (libpulse0) and ALSA's (libasound2),
# Xlib's (libx11-6, libx11-xcb1, libxcb1, libxext6, libxrender1), and
# FFmpeg's through the movie maker, which links the same ones the player
# loads as it runs; the fonts SDL's message boxes draw with on X11.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS xfonts-base)
include(CPack)
