# The packages a user downloads (cmake --build --preset P --target package): a zip on
# Windows, a tar.gz and a .deb on Linux, each the install layout, stripped, with a short text
# for that platform's user.
set(LJTDAC_USER_TEXT ${CMAKE_BINARY_DIR}/packaging/README.txt)
if(WIN32)
  # Notepad users: Windows line ends.
  configure_file(packaging/windows.txt.in ${LJTDAC_USER_TEXT} @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${LJTDAC_USER_TEXT} DESTINATION .)
  set(CPACK_GENERATOR ZIP)
else()
  configure_file(packaging/posix.txt.in ${LJTDAC_USER_TEXT} @ONLY)
  install(FILES ${LJTDAC_USER_TEXT} DESTINATION share/doc/ljtdac)
  set(CPACK_GENERATOR TGZ DEB)
  set(CPACK_SYSTEM_NAME ${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})
endif()

set(CPACK_PACKAGE_NAME ljtdac)
set(CPACK_PACKAGE_VENDOR "ljtdac developers")
set(CPACK_PACKAGE_CONTACT "ljtdac developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "exercise an LJTDAC module through the LabJack driver")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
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

include(CPack)
