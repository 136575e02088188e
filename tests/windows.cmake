# A stand-in driver that lacks one of the four functions, for the binding's refusal.
add_library(partial_driver SHARED windows/partial_driver.cpp windows/partial_driver.def)
set_target_properties(partial_driver PROPERTIES PREFIX "" OUTPUT_NAME labjackud
                                                RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/partial)
target_link_libraries(partial_driver PRIVATE ljtdac_api)
if(MINGW AND CMAKE_SIZEOF_VOID_P EQUAL 4)
  target_link_options(partial_driver PRIVATE -Wl,--enable-stdcall-fixup)
endif()

# A stand-in driver that brings the process down on its fifth call.
add_library(crashing_driver SHARED windows/crashing_driver.cpp windows/crashing_driver.def)
set_target_properties(crashing_driver PROPERTIES PREFIX "" OUTPUT_NAME labjackud
                                                 RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/crashing)
target_link_libraries(crashing_driver PRIVATE ljtdac_api)
if(MINGW AND CMAKE_SIZEOF_VOID_P EQUAL 4)
  target_link_options(crashing_driver PRIVATE -Wl,--enable-stdcall-fixup)
endif()

# A stand-in driver that misbehaves: numbered texts, an overlong one, arrays written past.
add_library(misbehaving_driver SHARED windows/misbehaving_driver.cpp windows/misbehaving_driver.def)
set_target_properties(misbehaving_driver PROPERTIES
                      PREFIX "" OUTPUT_NAME labjackud
                      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/misbehaving)
target_link_libraries(misbehaving_driver PRIVATE ljtdac_api)
ljtdac_warnings(misbehaving_driver)
if(MINGW AND CMAKE_SIZEOF_VOID_P EQUAL 4)
  target_link_options(misbehaving_driver PRIVATE -Wl,--enable-stdcall-fixup)
endif()

# The simulator exporting only decorated __stdcall names, which the binding looks for when a
# plain name is missing. The 32-bit one is built without a .def file, as a vendor's may be,
# and exports them as mingw-w64 writes them (ePut@24); the 64-bit one has them from a .def
# file, as MSVC writes them (_ePut@24), since a 64-bit build decorates nothing.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  add_library(decorated_driver SHARED windows/decorated_driver.def)
else()
  # Without a .def file the linker exports every symbol of the objects it is given.
  add_library(decorated_driver SHARED $<TARGET_OBJECTS:ljtdac_sim_objects>)
endif()
set_target_properties(decorated_driver PROPERTIES PREFIX "" OUTPUT_NAME labjackud
                                                  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/decorated)
target_link_libraries(decorated_driver PRIVATE ljtdac_sim_objects)
set(decorated_drivers $<TARGET_FILE:decorated_driver>)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  # The mingw-w64 names too, from a .def file, so that the binding's try of them (ePut@24 after
  # _ePut@24) is proved at this width as well.
  add_library(mingw_decorated_driver SHARED windows/mingw_decorated_driver.def)
  set_target_properties(mingw_decorated_driver PROPERTIES
                        PREFIX "" OUTPUT_NAME labjackud
                        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/mingw-decorated)
  target_link_libraries(mingw_decorated_driver PRIVATE ljtdac_sim_objects)
  list(APPEND decorated_drivers $<TARGET_FILE:mingw_decorated_driver>)
endif()
list(TRANSFORM decorated_drivers PREPEND --decorated-driver-dll= OUTPUT_VARIABLE decorated_args)
list(TRANSFORM decorated_drivers PREPEND --decorated-driver= OUTPUT_VARIABLE decorated_check_args)

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  # The simulator behind a 64-bit driver whose ePut and eGet read the extra argument as int32_t.
  add_library(narrow_driver SHARED windows/narrow_driver.cpp windows/narrow_driver.def)
  set_target_properties(narrow_driver PROPERTIES PREFIX "" OUTPUT_NAME labjackud
                                                 RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/narrow)
  target_link_libraries(narrow_driver PRIVATE ljtdac_sim_objects)
  ljtdac_warnings(narrow_driver)
  set(narrow_driver_arg --narrow-driver-dll=$<TARGET_FILE:narrow_driver>)
endif()

# A labjackud.dll of the other width, which the program cannot load (Windows error 193).
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(other_width_triple i686-w64-mingw32)
else()
  set(other_width_triple x86_64-w64-mingw32)
endif()
find_program(LJTDAC_OTHER_WIDTH_CXX ${other_width_triple}-g++-posix)
if(LJTDAC_OTHER_WIDTH_CXX)
  set(other_width ${CMAKE_BINARY_DIR}/other-width/labjackud.dll)
  add_custom_command(OUTPUT ${other_width}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/other-width
    COMMAND ${LJTDAC_OTHER_WIDTH_CXX} -shared -static -I${CMAKE_SOURCE_DIR}/include -o ${other_width}
            ${CMAKE_CURRENT_SOURCE_DIR}/windows/partial_driver.cpp
    DEPENDS windows/partial_driver.cpp
    VERBATIM)
  add_custom_target(other_width_driver ALL DEPENDS ${other_width})
endif()

# The binding's address guard, search and texts, apart from its own driver functions.
add_executable(binding_tests windows/binding_test.cpp windows/room_table_test.cpp
                             windows/windows_text_test.cpp)
target_link_libraries(binding_tests PRIVATE ljtdac_driver ljtdac_binding GTest::gtest_main)
ljtdac_warnings(binding_tests)

# The simulated DLL loaded and freed by a user's program, which changes its current folder.
add_executable(sim_dll_life windows/sim_dll_life.cpp)
target_link_libraries(sim_dll_life PRIVATE ljtdac_api)
ljtdac_warnings(sim_dll_life)

# A stand-in that imports a function Windows 7 lacks, which the check must refuse.
add_executable(win8_import windows/win8_import.cpp)
ljtdac_warnings(win8_import)

# What the binaries export and import, read from their headers: this runs for both widths. The
# simulator exports the whole export table (sim/exports.txt), at x86 under the decorated names
# as well.
add_test(NAME windows_binaries
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/windows/check_binaries.py
          --objdump ${CMAKE_OBJDUMP}
          --program $<TARGET_FILE:ljtdac>
          --inspector $<TARGET_FILE:ljtdac-sim>
          --driver $<TARGET_FILE:labjackud>
          --win8-import $<TARGET_FILE:win8_import>
          ${decorated_check_args} --simulator)
# The recorder stands in for the same DLL: the same four plain exports, no runtime DLLs.
add_test(NAME windows_binaries_rec
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/windows/check_binaries.py
          --objdump ${CMAKE_OBJDUMP}
          --program $<TARGET_FILE:ljtdac>
          --inspector $<TARGET_FILE:ljtdac-sim>
          --driver $<TARGET_FILE:labjackud_rec>)

if(CMAKE_CROSSCOMPILING_EMULATOR)
  # One Wine server for the prefix while the tests run (it also makes the prefix), stopped
  # after them.
  add_test(NAME wine_start COMMAND ${CMAKE_BINARY_DIR}/wine-server.sh start)
  add_test(NAME wine_stop COMMAND ${CMAKE_BINARY_DIR}/wine-server.sh stop)
  set_tests_properties(wine_start PROPERTIES FIXTURES_SETUP wine)
  set_tests_properties(wine_stop PROPERTIES FIXTURES_CLEANUP wine)
  # Every case runs its own copy of the programs, in folders of its own, under the one server.
  ljtdac_add_cases(e2e ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run_e2e.py
                   ARGS ${LJTDAC_E2E_ARGS}
                        --emulator ${CMAKE_CROSSCOMPILING_EMULATOR}
                        --driver-dll $<TARGET_FILE:labjackud>
                        --partial-driver-dll $<TARGET_FILE:partial_driver>
                        --crashing-driver-dll $<TARGET_FILE:crashing_driver>
                        ${decorated_args}
                        ${narrow_driver_arg}
                        $<$<BOOL:${LJTDAC_OTHER_WIDTH_CXX}>:--other-width-dll=${other_width}>
                   PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 300)
  ljtdac_add_cases(files ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run_files.py
                   ARGS ${LJTDAC_FILES_ARGS}
                        --emulator ${CMAKE_CROSSCOMPILING_EMULATOR}
                        --driver-dll $<TARGET_FILE:labjackud>
                        --hold-file $<TARGET_FILE:hold_file>
                   PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 300)
  add_test(NAME binding COMMAND binding_tests)
  add_test(NAME sim_dll_life COMMAND sim_dll_life $<TARGET_FILE:labjackud>)
  set_tests_properties(sim_dll_life PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 300)
  # The race of a first run and a capture, a few times: a Windows program starts slower.
  ljtdac_add_cases(creates ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run_creates.py
                   ARGS --source-dir ${CMAKE_SOURCE_DIR}
                        --program $<TARGET_FILE:ljtdac>
                        --inspector $<TARGET_FILE:ljtdac-sim>
                        --emulator ${CMAKE_CROSSCOMPILING_EMULATOR}
                        --driver-dll $<TARGET_FILE:labjackud>
                        --pairs 24
                   PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 600)
  # Kills and runs at once, as natively but fewer: a Windows program starts slower under Wine.
  # Under qemu-i386 the kills take about five minutes on a busy machine: room for twice that.
  if(LJTDAC_WINE_EMULATED)
    set(stress_timeout 1200)
  else()
    set(stress_timeout 600)
  endif()
  ljtdac_add_cases(stress ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run_stress.py
                   ARGS --source-dir ${CMAKE_SOURCE_DIR}
                        --program $<TARGET_FILE:ljtdac>
                        --inspector $<TARGET_FILE:ljtdac-sim>
                        --emulator ${CMAKE_CROSSCOMPILING_EMULATOR}
                        --driver-dll $<TARGET_FILE:labjackud>
                        --kills 150 --rounds 4 --width 6
                   PROPERTIES FIXTURES_REQUIRED wine TIMEOUT ${stress_timeout}
                              RESOURCE_LOCK timing)
  # The cases that time a run alone and then race others against that time lock "timing", so
  # that they do not skew each other's: the stress cases start many runs at once.
  set_tests_properties(creates.a_first_run_and_a_capture_never_replace_each_others_module
                       PROPERTIES RESOURCE_LOCK timing)
  # Record, capture, replay: the recorder in front of the simulator, which stands in the system
  # folder of a Wine prefix of these tests' own, so that the default path is the one proved.
  # The first test makes the prefix and starts its server, the cases share it (each in folders
  # of its own; none changes the prefix), and the last stops the server and removes the prefix.
  math(EXPR pointer_bits "8 * ${CMAKE_SIZEOF_VOID_P}")
  set(rec_runner ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run_rec.py)
  set(rec_args
      --source-dir ${CMAKE_SOURCE_DIR}
      --program $<TARGET_FILE:ljtdac>
      --inspector $<TARGET_FILE:ljtdac-sim>
      --recorder $<TARGET_FILE:labjackud_rec>
      --driver-dll $<TARGET_FILE:labjackud>
      --wine ${LJTDAC_WINE} --wineserver ${LJTDAC_WINESERVER}
      --misbehaving-driver-dll $<TARGET_FILE:misbehaving_driver>
      $<$<BOOL:${LJTDAC_OTHER_WIDTH_CXX}>:--other-width-dll=${other_width}>
      --array-probe $<TARGET_FILE:array_probe> --late-probe $<TARGET_FILE:late_probe>
      --dep-driver-dll $<TARGET_FILE:dep_driver> --ljdep-dll $<TARGET_FILE:ljdep>
      --planted-ljdep-dll $<TARGET_FILE:ljdep_planted>
      --prefix ${CMAKE_BINARY_DIR}/rec-wineprefix --bits ${pointer_bits})
  add_test(NAME rec.prefix_made COMMAND ${Python3_EXECUTABLE} ${rec_runner} ${rec_args}
                                   --prefix-only make)
  add_test(NAME rec.prefix_removed COMMAND ${Python3_EXECUTABLE} ${rec_runner} ${rec_args}
                                      --prefix-only remove)
  set_tests_properties(rec.prefix_made PROPERTIES FIXTURES_SETUP rec_prefix TIMEOUT 600)
  set_tests_properties(rec.prefix_removed PROPERTIES FIXTURES_CLEANUP rec_prefix TIMEOUT 120)
  ljtdac_add_cases(rec ${rec_runner} ARGS ${rec_args}
                   PROPERTIES FIXTURES_REQUIRED rec_prefix TIMEOUT 300)
  # A disk that fills while the recorder writes: needs root and a loop device, and says it did
  # not run where it has neither.
  add_test(NAME rec_full_disk
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run_full_disk.py
            --emulator ${CMAKE_CROSSCOMPILING_EMULATOR}
            --recorder $<TARGET_FILE:labjackud_rec>
            --driver-dll $<TARGET_FILE:labjackud>
            --call-timer $<TARGET_FILE:call_timer>
            --inspector $<TARGET_FILE:ljtdac-sim>)
  set_tests_properties(rec_full_disk PROPERTIES FIXTURES_REQUIRED wine SKIP_RETURN_CODE 77
                                                TIMEOUT 300)
  set_tests_properties(unit binding PROPERTIES FIXTURES_REQUIRED wine)
endif()

# Holds a file open without delete sharing, for the saves that meet another handle.
add_executable(hold_file windows/hold_file.cpp)
ljtdac_warnings(hold_file)

# Tells whether a driver's writes past an array reach the caller, for the recorder's guard.
add_executable(array_probe windows/array_probe.cpp)
target_link_libraries(array_probe PRIVATE ljtdac_api)
ljtdac_warnings(array_probe)

# Reads the user memory many times, for a late write into an array of long ago.
add_executable(late_probe windows/late_probe.cpp)
target_link_libraries(late_probe PRIVATE ljtdac_api)
ljtdac_warnings(late_probe)

# Times driver calls, for the recorder's added time per call (run_rec.py --measure).
add_executable(call_timer windows/call_timer.cpp)
target_link_libraries(call_timer PRIVATE ljtdac_api)
ljtdac_warnings(call_timer)

# A stand-in driver that needs a DLL of its own, ljdep.dll; that DLL as it stands beside the
# driver, and a planted one of the same name.
add_library(ljdep SHARED windows/ljdep.cpp)
set_target_properties(ljdep PROPERTIES PREFIX "" RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/ljdep)
target_compile_definitions(ljdep PRIVATE LJDEP_WHERE="beside the driver")
add_library(ljdep_planted SHARED windows/ljdep.cpp)
set_target_properties(ljdep_planted PROPERTIES PREFIX "" OUTPUT_NAME ljdep
                                               RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/ljdep-planted)
target_compile_definitions(ljdep_planted PRIVATE LJDEP_WHERE="planted")
add_library(dep_driver SHARED windows/dep_driver.cpp windows/misbehaving_driver.def)
set_target_properties(dep_driver PROPERTIES PREFIX "" OUTPUT_NAME labjackud
                                            RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/dep-driver)
target_link_libraries(dep_driver PRIVATE ljtdac_api ljdep)
ljtdac_warnings(dep_driver)
if(MINGW AND CMAKE_SIZEOF_VOID_P EQUAL 4)
  target_link_options(dep_driver PRIVATE -Wl,--enable-stdcall-fixup)
endif()

# A user's program built against sdk\ and run beside the simulated DLL (tests/windows/check_sdk.py).
find_program(LJTDAC_CLANG clang)
find_program(LJTDAC_LLD_LINK lld-link)
add_test(NAME sdk
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/windows/check_sdk.py
          --source-dir ${CMAKE_SOURCE_DIR} --sdk-lib ${CMAKE_BINARY_DIR}/sdk/lib
          --cc ${CMAKE_C_COMPILER} --dll $<TARGET_FILE:labjackud> --bits ${LJTDAC_WINDOWS_BITS}
          $<$<BOOL:${CMAKE_CROSSCOMPILING_EMULATOR}>:--wine=${CMAKE_CROSSCOMPILING_EMULATOR}>
          $<$<BOOL:${LJTDAC_CLANG}>:--clang=${LJTDAC_CLANG}>
          $<$<BOOL:${LJTDAC_LLD_LINK}>:--lld-link=${LJTDAC_LLD_LINK}>
          $<$<BOOL:${LJTDAC_LLVM_DLLTOOL}>:--llvm-dlltool=${LJTDAC_LLVM_DLLTOOL}>)
set_tests_properties(sdk PROPERTIES FIXTURES_REQUIRED wine)
