# The host list's commands in the running program (Xvfb, xdotool, the accessibility bus):
# a computer's right-click menu, Restart and End session at the scripted broker, and a
# group made in the add-group dialog at the fake back end; the screenshots stay in
# test-artifacts/viewer-hostcommands. One test class a process: the accessibility bus is
# bound to the process that first reads it.
add_test(NAME e2e_viewer_hostcommands
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/viewer_hostcommands.py
    $<TARGET_FILE:HalvaneViewer> ${HALVANE_AES_KEY} ${HALVANE_BROKER_AUTHORIZATION}
    ${PROJECT_BINARY_DIR}/test-artifacts/viewer-hostcommands ViewerHostCommands)
set_tests_properties(e2e_viewer_hostcommands PROPERTIES LABELS e2e TIMEOUT 300)
# The key button of this computer's own row: the personal-key window, the new key stored
# and sent to the broker.
add_test(NAME e2e_viewer_personalkey
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/viewer_hostcommands.py
    $<TARGET_FILE:HalvaneViewer> ${HALVANE_AES_KEY} ${HALVANE_BROKER_AUTHORIZATION}
    ${PROJECT_BINARY_DIR}/test-artifacts/viewer-hostcommands ViewerPersonalKey)
set_tests_properties(e2e_viewer_personalkey PROPERTIES LABELS e2e TIMEOUT 300)
# The key button of this computer's row before any key was chosen: Escape frees the row,
# and the key goes to this computer whatever other row's menu was opened meanwhile.
add_test(NAME e2e_viewer_personalkey_flows
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/viewer_hostcommands.py
    $<TARGET_FILE:HalvaneViewer> ${HALVANE_AES_KEY} ${HALVANE_BROKER_AUTHORIZATION}
    ${PROJECT_BINARY_DIR}/test-artifacts/viewer-hostcommands ViewerPersonalKeyFlows)
set_tests_properties(e2e_viewer_personalkey_flows PROPERTIES LABELS e2e TIMEOUT 300)
# A computer's change reported while this computer's personal-key window is open shows once
# the window closes, with no further update from the broker.
add_test(NAME e2e_viewer_personalkey_holds
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/viewer_hostcommands.py
    $<TARGET_FILE:HalvaneViewer> ${HALVANE_AES_KEY} ${HALVANE_BROKER_AUTHORIZATION}
    ${PROJECT_BINARY_DIR}/test-artifacts/viewer-hostcommands ViewerPersonalKeyHoldsUpdates)
set_tests_properties(e2e_viewer_personalkey_holds PROPERTIES LABELS e2e TIMEOUT 300)
