# CPack's post-build script. CPack writes a zip or a tar.gz in the order in which the
# file system lists the files; each is written again here with its files in name order, every
# date the last commit's. Then SHA256SUMS beside the packages, one line per package of this
# build folder (sha256sum -c checks them), updated as each generator writes its own.
get_filename_component(staged "${CPACK_TEMPORARY_DIRECTORY}" DIRECTORY)
get_filename_component(top "${CPACK_TEMPORARY_DIRECTORY}" NAME)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.(zip|tar\\.gz)$")
    continue()
  endif()
  if(NOT CPACK_LJTDAC_PYTHON)
    message(FATAL_ERROR "writing ${package} needs python3")
  endif()
  execute_process(COMMAND "${CPACK_LJTDAC_PYTHON}" "${CMAKE_CURRENT_LIST_DIR}/repack.py"
                          --root "${staged}" --top "${top}" --date "$ENV{SOURCE_DATE_EPOCH}"
                          --out "${package}"
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "could not write ${package}")
  endif()
endforeach()

# The library's .deb: CPack gives it maintainer scripts that call ldconfig, where Debian has
# the ldconfig trigger (its triggers file) do it; it is built again without them.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "/libljtdac-sim[0-9]+_[^/]*\\.deb$")
    continue()
  endif()
  set(tree "${CPACK_TOPLEVEL_DIRECTORY}/deb-tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb -R "${package}" "${tree}" RESULT_VARIABLE status)
  if(status EQUAL 0)
    file(REMOVE "${tree}/DEBIAN/postinst" "${tree}/DEBIAN/postrm")
    execute_process(COMMAND dpkg-deb --root-owner-group -b "${tree}" "${package}"
                    OUTPUT_QUIET RESULT_VARIABLE status)
  endif()
  file(REMOVE_RECURSE "${tree}")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "could not write ${package} without its maintainer scripts")
  endif()
endforeach()

set(sums "${CPACK_PACKAGE_DIRECTORY}/SHA256SUMS")
set(lines "")
if(EXISTS "${sums}")
  file(STRINGS "${sums}" lines)
endif()
# A package of an older version, since removed, leaves its line behind no more.
set(kept "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^[0-9a-f]+  " "" name "${line}")
  if(EXISTS "${CPACK_PACKAGE_DIRECTORY}/${name}")
    list(APPEND kept "${line}")
  endif()
endforeach()
set(lines "${kept}")
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name "${package}" NAME)
  list(FILTER lines EXCLUDE REGEX "  ${name}$")
  file(SHA256 "${package}" hash)
  list(APPEND lines "${hash}  ${name}")
endforeach()
list(SORT lines COMPARE STRING)
list(JOIN lines "\n" text)
file(WRITE "${sums}" "${text}\n")
