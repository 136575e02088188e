add_test(NAME e2e COMMAND ${LJTDAC_E2E_COMMAND})

# The state file's neighbours, modes and saves; strace counts and fails the file operations.
find_program(LJTDAC_STRACE strace)
add_test(NAME files COMMAND ${LJTDAC_FILES_COMMAND}
                            $<$<BOOL:${LJTDAC_STRACE}>:--strace=${LJTDAC_STRACE}>)
set_tests_properties(files PROPERTIES TIMEOUT 600)

# A first run and a capture racing for one module; a module's creation slowed and failed.
add_test(NAME creates
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run_creates.py
          --source-dir ${CMAKE_SOURCE_DIR}
          --program $<TARGET_FILE:ljtdac>
          --inspector $<TARGET_FILE:ljtdac-sim>
          $<$<BOOL:${LJTDAC_STRACE}>:--strace=${LJTDAC_STRACE}>)
set_tests_properties(creates PROPERTIES TIMEOUT 600)

# Runs killed at random moments and runs at once on one module; bounded in time.
add_test(NAME stress
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run_stress.py
          --source-dir ${CMAKE_SOURCE_DIR}
          --program $<TARGET_FILE:ljtdac>
          --inspector $<TARGET_FILE:ljtdac-sim>)
set_tests_properties(stress PROPERTIES TIMEOUT 900)

# Capture and replay of a committed trace, and of doctored copies of it.
add_test(NAME rec
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run_rec.py
          --source-dir ${CMAKE_SOURCE_DIR}
          --program $<TARGET_FILE:ljtdac>
          --inspector $<TARGET_FILE:ljtdac-sim>)

# Without scdoc the programs build and the packages refuse to be made; the user texts agree
# with each other and with the programs, and every link of the README and docs/ lands.
add_test(NAME no_scdoc
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/packages/no_scdoc.py
          --source-dir ${CMAKE_SOURCE_DIR} --cmake ${CMAKE_COMMAND} --cpack ${CMAKE_CPACK_COMMAND})
add_test(NAME texts
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/packages/texts.py
          --source-dir ${CMAKE_SOURCE_DIR}
          --program $<TARGET_FILE:ljtdac>
          --inspector $<TARGET_FILE:ljtdac-sim>)

# The layers of the tree: each folder includes only its own headers and those of the folders
# below it, and each source file is compiled into one target.
add_test(NAME layers
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/layout/check_layers.py
          --source-dir ${CMAKE_SOURCE_DIR})

# The thread tests again under ThreadSanitizer: a small build of the simulated driver and the
# layers below it, compiled for it (GoogleTest is not: it runs in the main thread only). Not in
# a sanitizer build of its own (the asan preset), whose flags would clash.
if(NOT CMAKE_CXX_FLAGS MATCHES "sanitize")
  set(tsan_sources)
  foreach(library ljtdac_platform ljtdac_common ljtdac_module ljtdac_sim_objects)
    get_target_property(sources ${library} SOURCES)
    list(TRANSFORM sources PREPEND ${CMAKE_SOURCE_DIR}/)
    list(APPEND tsan_sources ${sources})
  endforeach()
  add_executable(sim_threads_tsan ${tsan_sources} unit/sim_threads_test.cpp
                                  unit/posix/lock_probe.cpp)
  target_include_directories(sim_threads_tsan PRIVATE ${CMAKE_SOURCE_DIR}
                                                      ${CMAKE_SOURCE_DIR}/include unit)
  target_compile_options(sim_threads_tsan PRIVATE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(sim_threads_tsan PRIVATE -fsanitize=thread)
  target_link_libraries(sim_threads_tsan PRIVATE GTest::gtest_main)
  ljtdac_warnings(sim_threads_tsan)
  add_test(NAME threads_tsan COMMAND sim_threads_tsan)
  set_tests_properties(threads_tsan PROPERTIES
                       ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1:exitcode=66:second_deadlock_stack=1")
endif()

# The shared library for users' programs: its exports, SONAME and needs, the public headers
# alone as C and C++, and the bench example built with the C compiler against them.
if(TARGET ljtdac_sim_shared)
  add_test(NAME library
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/library/check_library.py
            --library $<TARGET_LINKER_FILE:ljtdac_sim_shared>
            --source-dir ${CMAKE_SOURCE_DIR} --cc ${CMAKE_C_COMPILER} --cxx ${CMAKE_CXX_COMPILER})
endif()
