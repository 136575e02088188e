add_test(NAME e2e
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run_e2e.py
          --source-dir ${CMAKE_SOURCE_DIR}
          --program $<TARGET_FILE:ljtdac>
          --inspector $<TARGET_FILE:ljtdac-sim>)
