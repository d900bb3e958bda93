# Debian's hardening, as dpkg-buildflags gives it where the package is built: fortified string and
# memory functions, the strong stack protector, format checks, and a position-independent
# program with read-only relocations bound at start (PIE, RELRO, bind now).
# Included before any target is made, so every program and library of the build gets them.
option(MORVATH_DEBIAN_BUILDFLAGS "Build with Debian's hardening flags from dpkg-buildflags" OFF)
if(MORVATH_DEBIAN_BUILDFLAGS)
  find_program(DPKG_BUILDFLAGS_PROGRAM dpkg-buildflags REQUIRED)
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    # From the source folder: the file prefix map it writes then makes the paths relative to it.
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
              ${DPKG_BUILDFLAGS_PROGRAM} --get ${kind}
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
      OUTPUT_VARIABLE MORVATH_DEB_${kind} OUTPUT_STRIP_TRAILING_WHITESPACE
      COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
  string(APPEND CMAKE_CXX_FLAGS " ${MORVATH_DEB_CPPFLAGS} ${MORVATH_DEB_CXXFLAGS}")
  string(APPEND CMAKE_EXE_LINKER_FLAGS " ${MORVATH_DEB_LDFLAGS}")
  string(APPEND CMAKE_SHARED_LINKER_FLAGS " ${MORVATH_DEB_LDFLAGS}")
  # Debian's compiler makes PIE by default (dpkg-buildflags then adds nothing for it); asked for
  # here too, so another compiler cannot leave it out.
  include(CheckPIESupported)
  check_pie_supported()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
endif()
