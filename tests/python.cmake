# The Python package ljtdac_sim (python/), from the source tree: its ctypes structs against
# sim.h at every width, and its pytest suites through the plugin with Debian's python3 (which
# has python3-pytest and python3-pytest-xdist) against the library built here. The wheels
# themselves are tested from the packages (scripts/test-packages.sh).
add_test(NAME python_layout
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/python/check_layout.py
          --cc ${CMAKE_C_COMPILER})
if(TARGET ljtdac_sim_shared)
  # A driver with the four functions alone, as the vendor's is, for Driver(path).
  add_library(ljtdac_fake_driver SHARED python/fake_driver.c)
  target_include_directories(ljtdac_fake_driver PRIVATE ${CMAKE_SOURCE_DIR}/include)
  set_target_properties(ljtdac_fake_driver PROPERTIES C_VISIBILITY_PRESET default)
  ljtdac_warnings(ljtdac_fake_driver)
  add_test(NAME python_package
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/python/run_suites.py
            --python /usr/bin/python3 --fake-driver $<TARGET_FILE:ljtdac_fake_driver>
            --library $<TARGET_FILE_DIR:ljtdac_sim_shared>/libljtdac-sim.so.1)
endif()
