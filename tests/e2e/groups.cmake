# The wake tool sends its magic packet to a UDP listener on a loopback address of the run.
add_test(NAME e2e_wake_tool
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/wake_tool.py $<TARGET_FILE:wol>)
set_tests_properties(e2e_wake_tool PROPERTIES LABELS e2e TIMEOUT 120)
