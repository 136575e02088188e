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
# with each other and with the programs, every link of the README and docs/ lands, and every
# command that the README shows runs as shown.
add_test(NAME no_scdoc
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/packages/no_scdoc.py
          --source-dir ${CMAKE_SOURCE_DIR} --cmake ${CMAKE_COMMAND} --cpack ${CMAKE_CPACK_COMMAND})
add_test(NAME texts
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/packages/texts.py
          --source-dir ${CMAKE_SOURCE_DIR}
          --program $<TARGET_FILE:ljtdac>
          --inspector $<TARGET_FILE:ljtdac-sim>
          --user-text ${CMAKE_BINARY_DIR}/packaging/README.txt)

# The layers of the tree: each folder includes only its own headers and those of the folders
# below it, and each source file is compiled into one target.
add_test(NAME layers
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/layout/check_layers.py
          --source-dir ${CMAKE_SOURCE_DIR})
