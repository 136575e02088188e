# The wheel ljtdac_sim (python/), made with the packages, beside them: on Linux from the
# tar.gz's library, on Windows from the zip's sim\labjackud.dll, each as the package stages it
# (stripped, dated). CPack runs packaging/wheel/cpack.cmake.in twice per generator: before
# packaging it refuses the packages when the wheel cannot be built; after, it builds the wheel
# (packaging/wheel.py), once per build folder.
#
# The wheel is built offline by Debian's python3-build with setuptools and wheel, which the
# Python that CMake found may lack (a pyenv one, say): Debian's own is tried first.
if(NOT DEFINED LJTDAC_WHEEL_PYTHON)
  set(wheel_python "")
  foreach(candidate /usr/bin/python3 "${Python3_EXECUTABLE}")
    if(candidate AND EXISTS "${candidate}")
      execute_process(COMMAND "${candidate}" -c "import build, setuptools, wheel"
                      RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
      if(status EQUAL 0)
        set(wheel_python "${candidate}")
        break()
      endif()
    endif()
  endforeach()
  set(LJTDAC_WHEEL_PYTHON "${wheel_python}" CACHE FILEPATH
      "A python3 with build, setuptools and wheel, for the wheel ljtdac_sim")
endif()
if(NOT LJTDAC_WHEEL_PYTHON)
  message(STATUS "python3-build not found: the programs build, the packages do not")
endif()

if(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(LJTDAC_WHEEL_PLATFORM win_amd64)
  else()
    set(LJTDAC_WHEEL_PLATFORM win32)
  endif()
  set(LJTDAC_WHEEL_GENERATOR ZIP)
  set(LJTDAC_WHEEL_LIBRARY sim/labjackud.dll)
else()
  # The library asks for glibc 2.28 at most (tests/library/check_library.py, and
  # packaging/wheel.py before it builds).
  set(LJTDAC_WHEEL_PLATFORM manylinux_2_28_x86_64)
  set(LJTDAC_WHEEL_GENERATOR TGZ)
  set(LJTDAC_WHEEL_LIBRARY lib/libljtdac-sim.so.${PROJECT_VERSION})
endif()
set(LJTDAC_WHEEL
    ${CMAKE_BINARY_DIR}/ljtdac_sim-${PROJECT_VERSION}-py3-none-${LJTDAC_WHEEL_PLATFORM}.whl)
find_program(LJTDAC_OBJDUMP NAMES objdump)
configure_file(packaging/wheel/cpack.cmake.in ${CMAKE_BINARY_DIR}/packaging/wheel.cmake @ONLY)
list(APPEND CPACK_PRE_BUILD_SCRIPTS ${CMAKE_BINARY_DIR}/packaging/wheel.cmake)
list(APPEND CPACK_POST_BUILD_SCRIPTS ${CMAKE_BINARY_DIR}/packaging/wheel.cmake)
