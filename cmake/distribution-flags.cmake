# The distribution's build flags (dpkg-buildflags: optimisation, the stack
# protector, source fortification, format checks, RELRO and immediate
# binding; the compiler makes position-independent executables by default),
# so that what is installed and packaged is hardened as the distribution's
# own programs are. Not in sanitized or fuzzing builds, whose run-time
# checks fortification would get in the way of. On a system without
# dpkg-buildflags (dpkg-dev) the build goes on with CMake's own flags, and
# says so.
if(SANITIZE OR ORVANEFI_FUZZ)
  return()
endif()
find_program(DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT DPKG_BUILDFLAGS)
  message(STATUS "No dpkg-buildflags: built without the distribution's hardening flags "
    "(scripts/install-deps --package installs them)")
  return()
endif()

# Every hardening feature the distribution has: immediate binding is not
# among its defaults.
function(distribution_flags variable)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
      ${DPKG_BUILDFLAGS} --get ${variable}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(${variable} "${flags}" PARENT_SCOPE)
endfunction()
distribution_flags(CPPFLAGS)
distribution_flags(CFLAGS)
distribution_flags(CXXFLAGS)
distribution_flags(LDFLAGS)
string(APPEND CMAKE_C_FLAGS " ${CPPFLAGS} ${CFLAGS}")
string(APPEND CMAKE_CXX_FLAGS " ${CPPFLAGS} ${CXXFLAGS}")
string(APPEND CMAKE_EXE_LINKER_FLAGS " ${LDFLAGS}")
string(APPEND CMAKE_SHARED_LINKER_FLAGS " ${LDFLAGS}")
string(APPEND CMAKE_MODULE_LINKER_FLAGS " ${LDFLAGS}")
message(STATUS "Built with the distribution's flags (dpkg-buildflags, hardening=+all)")
