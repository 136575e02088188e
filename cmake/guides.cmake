# The guides and the library's manual page in the packages (included by cmake/packaging.cmake,
# before CPack is set up): docs/own-programs.md and docs/simulator.md, and libljtdac-sim(3).
# - .deb: the guides in /usr/share/doc of ljtdac (the simulator's, with the recorded run of
#   examples/) and of libljtdac-sim-dev (both, beside the examples), the page in
#   libljtdac-sim-dev;
# - tar.gz: the guides in docs/, the page in share/man/man3;
# - zips: the guides in docs\ and the page as text in sdk\, with Windows line ends.
set(ljtdac_guides ${CMAKE_SOURCE_DIR}/docs/own-programs.md ${CMAKE_SOURCE_DIR}/docs/simulator.md)
set(ljtdac_library_page ${CMAKE_SOURCE_DIR}/man/libljtdac-sim.3.scd)

if(WIN32)
  # The guides with Windows line ends, byte for byte otherwise; made again when one changes.
  set(crlf_guides "")
  foreach(guide IN LISTS ljtdac_guides)
    get_filename_component(name ${guide} NAME)
    file(READ ${guide} text)
    string(REPLACE "\n" "\r\n" text "${text}")
    file(WRITE ${CMAKE_BINARY_DIR}/packaging/docs/${name} "${text}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${guide})
    list(APPEND crlf_guides ${CMAKE_BINARY_DIR}/packaging/docs/${name})
  endforeach()
  install(FILES ${crlf_guides} DESTINATION docs)

  find_program(LJTDAC_SCDOC scdoc)
  find_program(LJTDAC_GROFF groff)
  if(LJTDAC_SCDOC AND LJTDAC_GROFF)
    set(page_text ${CMAKE_BINARY_DIR}/sdk/libljtdac-sim.3.txt)
    add_custom_target(ljtdac_library_page ALL
      COMMAND ${CMAKE_COMMAND} -DPAGE=${ljtdac_library_page} -DTEXT=${page_text}
              -DSCDOC=${LJTDAC_SCDOC} -DGROFF=${LJTDAC_GROFF} -DDATE_SCRIPT=${LJTDAC_DATE_SCRIPT}
              -P ${CMAKE_SOURCE_DIR}/packaging/man-text.cmake
      BYPRODUCTS ${page_text} VERBATIM)
    install(FILES ${page_text} DESTINATION sdk)
  elseif(NOT LJTDAC_SCDOC)
    message(STATUS "scdoc not found: the programs build, the packages do not")
    set(LJTDAC_PACKAGE_LACKS scdoc)
  else()
    message(STATUS "groff not found: the programs build, the packages do not")
    set(LJTDAC_PACKAGE_LACKS groff-base)
  endif()
elseif(TARGET ljtdac_sim_shared)
  install(FILES ${ljtdac_guides} DESTINATION docs COMPONENT examples EXCLUDE_FROM_ALL)
  install(FILES ${CMAKE_SOURCE_DIR}/docs/simulator.md DESTINATION share/doc/ljtdac COMPONENT doc)
  # The recorded run that the manual page's capture and replay take, for ljtdac-sim's users.
  install(FILES ${CMAKE_SOURCE_DIR}/examples/bench.trace DESTINATION share/doc/ljtdac/examples
          COMPONENT doc)
  install(FILES ${ljtdac_guides} DESTINATION share/doc/libljtdac-sim-dev
          COMPONENT libljtdacsimdevdoc EXCLUDE_FROM_ALL)
  if(LJTDAC_SCDOC)
    set(page ${CMAKE_BINARY_DIR}/man/libljtdac-sim.3.gz)
    add_custom_target(ljtdac_library_page ALL
      COMMAND ${CMAKE_COMMAND} -DIN=${ljtdac_library_page} -DOUT=${page} -DSCDOC=${LJTDAC_SCDOC}
              -P ${LJTDAC_DATE_SCRIPT}
      BYPRODUCTS ${page} VERBATIM)
    install(FILES ${page} DESTINATION share/man/man3 COMPONENT simdev)
    install(FILES ${page} DESTINATION share/man/man3 COMPONENT debsimdev EXCLUDE_FROM_ALL)
  endif()
endif()
