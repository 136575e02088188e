# The packages a user downloads (cmake --build --preset P --target package): a zip on
# Windows, a tar.gz and a .deb on Linux, each the install layout, stripped, with a short text
# for that platform's user, the licence, and on Linux the manual pages.
set(LJTDAC_USER_TEXT ${CMAKE_BINARY_DIR}/packaging/README.txt)
set(LJTDAC_MAINTAINER "ljtdac developers <ljtdac@example.org>" CACHE STRING
    "The .deb's Maintainer: a name and an email address")

# Two builds of one commit give the same bytes: every date in them is the last commit's.
find_package(Git QUIET)
find_package(Python3 COMPONENTS Interpreter)
set(LJTDAC_DATE_SCRIPT ${CMAKE_BINARY_DIR}/packaging/source-date.cmake)
configure_file(packaging/source-date.cmake.in ${LJTDAC_DATE_SCRIPT} @ONLY)

# The packages' texts give the exit statuses in the words of ljtdac --help, taken from the one
# usage text (app/usage.cpp) rather than kept by hand beside it. The Linux text leaves out the
# Windows-only status, and the Windows text need not say "on Windows".
file(STRINGS ${CMAKE_SOURCE_DIR}/app/usage.cpp usage_lines)
set(LJTDAC_EXIT_STATUS "")
set(in_list OFF)
set(windows_only OFF)
foreach(line IN LISTS usage_lines)
  if(line MATCHES "^ *\"Exit status:\\\\n\"$")
    set(in_list ON)
  elseif(in_list AND line MATCHES "^ *\"(.*)\\\\n\"(;?)$")
    set(entry "${CMAKE_MATCH_1}")
    set(last "${CMAKE_MATCH_2}")
    if(entry MATCHES "^  [0-9]  ")
      set(windows_only OFF)
      if(entry MATCHES "^  [0-9]  on Windows: ")
        set(windows_only ON)
        string(REPLACE "on Windows: " "" entry "${entry}")
      endif()
    endif()
    if(WIN32 OR NOT windows_only)
      string(APPEND LJTDAC_EXIT_STATUS "${entry}\n")
    endif()
    if(last)
      break()
    endif()
  endif()
endforeach()
string(STRIP "${LJTDAC_EXIT_STATUS}" LJTDAC_EXIT_STATUS)
set(LJTDAC_EXIT_STATUS "  ${LJTDAC_EXIT_STATUS}")
if(WIN32)
  # configure_file's CRLF applies to the template's lines, not to what it puts in them.
  string(REPLACE "\n" "\r\n" LJTDAC_EXIT_STATUS "${LJTDAC_EXIT_STATUS}")
endif()

if(WIN32)
  # Notepad users: Windows line ends.
  configure_file(packaging/windows.txt.in ${LJTDAC_USER_TEXT} @ONLY NEWLINE_STYLE CRLF)
  configure_file(LICENSE ${CMAKE_BINARY_DIR}/packaging/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${LJTDAC_USER_TEXT} ${CMAKE_BINARY_DIR}/packaging/LICENSE.txt DESTINATION .)
  set(CPACK_GENERATOR ZIP)
else()
  configure_file(packaging/posix.txt.in ${LJTDAC_USER_TEXT} @ONLY)
  # The tar.gz has its text and licence at the top, where someone who has just unpacked it
  # looks; the .deb and an install keep them where Debian does.
  install(FILES ${LJTDAC_USER_TEXT} DESTINATION . COMPONENT top EXCLUDE_FROM_ALL)
  install(FILES LICENSE DESTINATION . RENAME LICENSE.txt COMPONENT top EXCLUDE_FROM_ALL)

  # Debian's machine-readable copyright file, with the licence text of LICENSE.
  file(STRINGS LICENSE licence_lines)
  list(SUBLIST licence_lines 4 -1 licence_lines)
  set(LJTDAC_LICENSE_BODY "")
  foreach(line IN LISTS licence_lines)
    if(line STREQUAL "")
      string(APPEND LJTDAC_LICENSE_BODY " .\n")
    else()
      string(APPEND LJTDAC_LICENSE_BODY " ${line}\n")
    endif()
  endforeach()
  string(STRIP "${LJTDAC_LICENSE_BODY}" LJTDAC_LICENSE_BODY)
  set(LJTDAC_LICENSE_BODY " ${LJTDAC_LICENSE_BODY}")
  configure_file(packaging/copyright.in ${CMAKE_BINARY_DIR}/packaging/copyright @ONLY)

  # changelog.gz and the manual pages, gzipped without a name or a date in the header. They
  # carry the last commit's date, so they are made at every build, not only when their
  # sources change.
  set(gzipped ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
  set(commands COMMAND ${CMAKE_COMMAND} -DIN=${CMAKE_SOURCE_DIR}/CHANGELOG.md -DOUT=${gzipped}
                       -DDEBIAN_CHANGELOG=ON -P ${LJTDAC_DATE_SCRIPT})
  find_program(LJTDAC_SCDOC scdoc)
  if(LJTDAC_SCDOC)
    foreach(page ljtdac ljtdac-sim)
      set(out ${CMAKE_BINARY_DIR}/man/${page}.1.gz)
      list(APPEND commands COMMAND ${CMAKE_COMMAND} -DIN=${CMAKE_SOURCE_DIR}/man/${page}.1.scd
                                   -DOUT=${out} -DSCDOC=${LJTDAC_SCDOC} -P ${LJTDAC_DATE_SCRIPT})
      list(APPEND gzipped ${out})
      install(FILES ${out} DESTINATION share/man/man1)
    endforeach()
  else()
    # The programs build and run without their pages; only the package target needs them,
    # and fails without them (packaging/cpack-options.cmake.in): a release package that
    # silently lacks its manual pages is a broken package.
    message(STATUS "scdoc not found: the programs build, the packages do not")
    set(LJTDAC_PACKAGE_LACKS scdoc)
  endif()
  add_custom_target(ljtdac_docs ALL ${commands} BYPRODUCTS ${gzipped} VERBATIM)
  install(FILES ${LJTDAC_USER_TEXT} ${CMAKE_BINARY_DIR}/packaging/copyright
                ${CMAKE_BINARY_DIR}/packaging/changelog.gz
          DESTINATION share/doc/ljtdac COMPONENT doc)

  set(CPACK_GENERATOR TGZ DEB)
  set(CPACK_SYSTEM_NAME ${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})
endif()

# The guides and the library's manual page.
include(cmake/guides.cmake)

set(CPACK_PACKAGE_NAME ljtdac)
set(CPACK_PACKAGE_VENDOR "ljtdac developers")
set(CPACK_PACKAGE_CONTACT "${LJTDAC_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "exercise an LJTDAC module through the LabJack driver")
set(CPACK_STRIP_FILES ON)
# Each generator picks its parts (the .deb and the tar.gz differ), and every date in a
# package is the last commit's; see packaging/cpack-options.cmake.in.
set(LJTDAC_BINARY_DIR ${CMAKE_BINARY_DIR})
configure_file(packaging/cpack-options.cmake.in ${CMAKE_BINARY_DIR}/packaging/cpack-options.cmake
               @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/packaging/cpack-options.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${LJTDAC_DATE_SCRIPT})
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/packaging/post-build.cmake)
# The wheel ljtdac_sim, made with the packages (after the scripts above).
include(cmake/wheel.cmake)
set(CPACK_LJTDAC_PYTHON "${Python3_EXECUTABLE}")
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${LJTDAC_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
# The dependencies are read from the programs themselves: with the C++ runtime linked in,
# that is the C library alone.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
       "ljtdac sets both outputs of an LJTDAC module (a two-output DAC on a LabJack\n"
       "device), prints its calibration constants and serial number, and runs a\n"
       "round trip through its 64-byte user memory, reporting each driver error\n"
       "with its code, text and source line. The exit status says how the run went.\n"
       "\n"
       "This build is linked with a simulated driver: a device with one module whose\n"
       "state can be kept in a file, with driver faults injected on demand.\n"
       "ljtdac-sim shows what the simulated module holds.")

# The .deb is three packages, one per group of components (see packaging/cpack-options.cmake.in).
if(NOT WIN32)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL Unspecified programs doc debsimlib libljtdacsim1doc debsimdev
                           libljtdacsimdevdoc)
  set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
  foreach(component Unspecified programs doc)
    string(TOUPPER ${component} upper)
    set(CPACK_COMPONENT_${upper}_GROUP ljtdac)
  endforeach()
  set(CPACK_COMPONENT_DEBSIMLIB_GROUP libljtdac-sim1)
  set(CPACK_COMPONENT_LIBLJTDACSIM1DOC_GROUP libljtdac-sim1)
  set(CPACK_COMPONENT_DEBSIMDEV_GROUP libljtdac-sim-dev)
  set(CPACK_COMPONENT_LIBLJTDACSIMDEVDOC_GROUP libljtdac-sim-dev)
  set(CPACK_DEBIAN_LJTDAC_PACKAGE_NAME ljtdac)
  set(CPACK_DEBIAN_LIBLJTDAC-SIM1_PACKAGE_NAME libljtdac-sim1)
  set(CPACK_DEBIAN_LIBLJTDAC-SIM1_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_LIBLJTDAC-SIM1_PACKAGE_CONTROL_EXTRA ${LJTDAC_DEB_LIBRARY_CONTROL})
  set(CPACK_DEBIAN_LIBLJTDAC-SIM1_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  string(CONCAT CPACK_DEBIAN_LIBLJTDAC-SIM1_DESCRIPTION
      "simulated LabJack driver with an LJTDAC module, for testing programs\n"
      "The four functions of the LabJack driver that a program uses with an\n"
      "LJTDAC module (OpenLabJack, ePut, eGet, ErrorToString), simulated: a\n"
      "device with one module, whose state can be kept in a file, with faults\n"
      "injected per request, and a reset for tests (LjtdacSimReset).")
  set(CPACK_DEBIAN_LIBLJTDAC-SIM-DEV_PACKAGE_NAME libljtdac-sim-dev)
  set(CPACK_DEBIAN_LIBLJTDAC-SIM-DEV_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_LIBLJTDAC-SIM-DEV_PACKAGE_DEPENDS "libljtdac-sim1 (= ${PROJECT_VERSION})")
  string(CONCAT CPACK_DEBIAN_LIBLJTDAC-SIM-DEV_DESCRIPTION
      "simulated LabJack driver for testing programs - development files\n"
      "The C headers (ljtdac/labjackud.h, ljtdac/sim.h), the link, the\n"
      "pkg-config file and the CMake package (ljtdac::sim) for building a\n"
      "program against the simulated LabJack driver of libljtdac-sim1, and\n"
      "examples in C and Python (ctypes, pytest).")
  set(CPACK_DEBIAN_PACKAGE_SOURCE ljtdac)
  set(CPACK_DEBIAN_LJTDAC_DESCRIPTION
      "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}\n${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
endif()

include(CPack)
