# The wake tool sends its magic packet to a UDP listener on a loopback address of the run.
add_test(NAME e2e_wake_tool
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/wake_tool.py $<TARGET_FILE:wol>)
set_tests_properties(e2e_wake_tool PROPERTIES LABELS e2e TIMEOUT 120)
# A computer dragged (xdotool on Xvfb) onto another group's row: the move call at the fake
# back end, the toast, and the row under its new group once the broker pushes the change.
add_test(NAME e2e_viewer_groups_drag
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/viewer_groups_drag.py
    $<TARGET_FILE:HalvaneViewer> ${HALVANE_AES_KEY} ${HALVANE_BROKER_AUTHORIZATION}
    ${PROJECT_BINARY_DIR}/test-artifacts/viewer-groups-drag)
set_tests_properties(e2e_viewer_groups_drag PROPERTIES LABELS e2e TIMEOUT 300)
