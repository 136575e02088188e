# The 32-bit programs run under cmake/wine32.sh.in: the 32-bit Wine loader itself where the
# kernel runs i386 programs, otherwise the loader under qemu-i386 10. scripts/install-deps.sh
# puts that qemu-i386 in the user's cache folder; a qemu-i386 on the PATH serves as well when it
# is 10 or later (Debian 12's own 7.2 takes minutes to start Wine).
if(NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(qemu_cache $ENV{XDG_CACHE_HOME}/ljtdac/qemu-user)
else()
  set(qemu_cache $ENV{HOME}/.cache/ljtdac/qemu-user)
endif()
set(qemu_doc "qemu-i386 (10 or later) for a kernel that refuses i386 programs; empty: none found")
set(LJTDAC_QEMU_I386 "" CACHE FILEPATH "${qemu_doc}")
if(NOT LJTDAC_QEMU_I386)
  find_program(qemu_on_path qemu-i386 NO_CACHE)
  foreach(candidate ${qemu_cache}/usr/bin/qemu-i386 ${qemu_on_path})
    if(EXISTS ${candidate})
      execute_process(COMMAND ${candidate} --version OUTPUT_VARIABLE qemu_version ERROR_QUIET)
      if(qemu_version MATCHES "version ([0-9]+)\\." AND CMAKE_MATCH_1 GREATER_EQUAL 10)
        set(LJTDAC_QEMU_I386 ${candidate} CACHE FILEPATH "${qemu_doc}" FORCE)
        break()
      endif()
    endif()
  endforeach()
endif()

# Where the kernel refuses the loader, each program starts in about a second instead of a tenth.
execute_process(COMMAND ${LJTDAC_WINE32} --version RESULT_VARIABLE native_status
                OUTPUT_QUIET ERROR_QUIET)
if(NOT native_status EQUAL 0)
  set(LJTDAC_WINE_EMULATED ON)
endif()

configure_file(cmake/wine32.sh.in ${CMAKE_BINARY_DIR}/wine32.sh @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)
set(LJTDAC_WINE ${CMAKE_BINARY_DIR}/wine32.sh)
