# A stand-in driver that lacks one of the four functions, for the binding's refusal.
add_library(partial_driver SHARED windows/partial_driver.cpp windows/partial_driver.def)
set_target_properties(partial_driver PROPERTIES PREFIX "" OUTPUT_NAME labjackud
                                                RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/partial)
target_link_libraries(partial_driver PRIVATE ljtdac_driver_api)
if(MINGW AND CMAKE_SIZEOF_VOID_P EQUAL 4)
  target_link_options(partial_driver PRIVATE -Wl,--enable-stdcall-fixup)
endif()

# What the binaries export and import, read from their headers: this runs for both widths.
add_test(NAME windows_binaries
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/windows/check_binaries.py
          --objdump ${CMAKE_OBJDUMP}
          --program $<TARGET_FILE:ljtdac>
          --inspector $<TARGET_FILE:ljtdac-sim>
          --driver $<TARGET_FILE:labjackud>)

if(CMAKE_CROSSCOMPILING_EMULATOR)
  # The first start of a Wine prefix takes a while; make it once, before the tests.
  add_test(NAME wine_prefix COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} wineboot --init)
  set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine)
  add_test(NAME e2e
    COMMAND ${LJTDAC_E2E_COMMAND}
            --emulator ${CMAKE_CROSSCOMPILING_EMULATOR}
            --driver-dll $<TARGET_FILE:labjackud>
            --partial-driver-dll $<TARGET_FILE:partial_driver>)
  add_test(NAME files
    COMMAND ${LJTDAC_FILES_COMMAND}
            --emulator ${CMAKE_CROSSCOMPILING_EMULATOR}
            --driver-dll $<TARGET_FILE:labjackud>
            --hold-file $<TARGET_FILE:hold_file>)
  set_tests_properties(unit e2e files PROPERTIES FIXTURES_REQUIRED wine)
endif()

# Holds a file open without delete sharing, for the saves that meet another handle.
add_executable(hold_file windows/hold_file.cpp)
ljtdac_warnings(hold_file)
