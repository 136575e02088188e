# The programs run as a user runs them, their whole stdout and exit status compared.
ljtdac_add_cases(e2e ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run_e2e.py
                 ARGS ${LJTDAC_E2E_ARGS} PROPERTIES TIMEOUT 120)

# The state file's neighbours, modes and saves; strace counts and fails the file operations.
find_program(LJTDAC_STRACE strace)
ljtdac_add_cases(files ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run_files.py
                 ARGS ${LJTDAC_FILES_ARGS} $<$<BOOL:${LJTDAC_STRACE}>:--strace=${LJTDAC_STRACE}>
                 PROPERTIES TIMEOUT 300)

# A first run and a capture racing for one module; a module's creation slowed and failed.
ljtdac_add_cases(creates ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run_creates.py
                 ARGS --source-dir ${CMAKE_SOURCE_DIR}
                      --program $<TARGET_FILE:ljtdac>
                      --inspector $<TARGET_FILE:ljtdac-sim>
                      $<$<BOOL:${LJTDAC_STRACE}>:--strace=${LJTDAC_STRACE}>
                 PROPERTIES TIMEOUT 300)
# The cases that time a run alone and then race others against that time lock "timing", so
# that they do not skew each other's: the stress cases start many runs at once.
set_tests_properties(creates.a_first_run_and_a_capture_never_replace_each_others_module
                     PROPERTIES RESOURCE_LOCK timing)

# Runs killed at random moments and runs at once on one module; bounded in time.
ljtdac_add_cases(stress ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run_stress.py
                 ARGS --source-dir ${CMAKE_SOURCE_DIR}
                      --program $<TARGET_FILE:ljtdac>
                      --inspector $<TARGET_FILE:ljtdac-sim>
                 PROPERTIES TIMEOUT 600 RESOURCE_LOCK timing)

# Capture and replay of a committed trace, and of doctored copies of it.
ljtdac_add_cases(rec ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run_rec.py
                 ARGS --source-dir ${CMAKE_SOURCE_DIR}
                      --program $<TARGET_FILE:ljtdac>
                      --inspector $<TARGET_FILE:ljtdac-sim>
                 PROPERTIES TIMEOUT 120)

# Without scdoc the programs build and the packages refuse to be made; the user texts agree
# with each other and with the programs, every link of the README and docs/ lands, and every
# command that the README shows runs as shown.
add_test(NAME no_scdoc
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/packages/no_scdoc.py
          --source-dir ${CMAKE_SOURCE_DIR} --cmake ${CMAKE_COMMAND} --cpack ${CMAKE_CPACK_COMMAND})
ljtdac_add_cases(texts ${CMAKE_CURRENT_SOURCE_DIR}/packages/texts.py
                 ARGS --source-dir ${CMAKE_SOURCE_DIR}
                      --program $<TARGET_FILE:ljtdac>
                      --inspector $<TARGET_FILE:ljtdac-sim>
                      --user-text ${CMAKE_BINARY_DIR}/packaging/README.txt
                 PROPERTIES TIMEOUT 120)

# The layers of the tree: each folder includes only its own headers and those of the folders
# below it, and each source file is compiled into one target.
add_test(NAME layers
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/layout/check_layers.py
          --source-dir ${CMAKE_SOURCE_DIR})

# The export table and the public headers agree: every declared function has its row, with its
# x86 argument bytes, and every row its declaration.
add_test(NAME exports
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/layout/check_exports.py
          --source-dir ${CMAKE_SOURCE_DIR})

# The thread and fork tests again under ThreadSanitizer: a small build of the simulated driver and the
# layers below it, compiled for it (GoogleTest is not: it runs in the main thread only). Not in
# a sanitizer build of its own (the asan preset), whose flags would clash.
if(NOT CMAKE_CXX_FLAGS MATCHES "sanitize")
  ljtdac_simulator_sources(tsan_sources)
  add_executable(sim_threads_tsan ${tsan_sources} unit/sim_threads_test.cpp
                                  unit/posix/sim_fork_test.cpp unit/posix/lock_probe.cpp)
  target_include_directories(sim_threads_tsan PRIVATE ${CMAKE_SOURCE_DIR}
                                                      ${CMAKE_SOURCE_DIR}/include unit)
  target_compile_options(sim_threads_tsan PRIVATE -fsanitize=thread -fno-omit-frame-pointer)
  target_compile_definitions(sim_threads_tsan PRIVATE LJTDAC_VERSION="${PROJECT_VERSION}")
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
# The shared library across a user's process: chdir, fork, dlclose, and many dlopen/dlclose.
if(TARGET ljtdac_sim_shared)
  foreach(case IN ITEMS chdir fork_busy fork_open unload cycles multiprocessing)
    add_test(NAME library_life.${case}
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/library/check_life.py
              --library $<TARGET_FILE:ljtdac_sim_shared> --source-dir ${CMAKE_SOURCE_DIR}
              --cc ${CMAKE_C_COMPILER} --case ${case})
    set_tests_properties(library_life.${case} PROPERTIES TIMEOUT 900)
  endforeach()
endif()
