target_sources(ljtdac_unterminated PRIVATE ${CMAKE_SOURCE_DIR}/driver/posix/ticks.cpp)
target_sources(unit_tests PRIVATE ${CMAKE_SOURCE_DIR}/driver/posix/ticks.cpp)
add_test(NAME e2e COMMAND ${LJTDAC_E2E_COMMAND})

# Runs killed at random moments and runs at once on one module; bounded in time.
add_test(NAME stress
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run_stress.py
          --source-dir ${CMAKE_SOURCE_DIR}
          --program $<TARGET_FILE:ljtdac>
          --inspector $<TARGET_FILE:ljtdac-sim>)
set_tests_properties(stress PROPERTIES TIMEOUT 900)
