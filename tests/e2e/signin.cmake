# Two-step verification and single sign-on end to end (Xvfb, xdotool, the fake back end, a
# stub browser and a tray on the private bus); the screenshots stay in
# test-artifacts/signin-kinds.
add_test(NAME e2e_signin_kinds
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/signin_kinds.py
    $<TARGET_FILE:HalvaneViewer> ${HALVANE_AES_KEY} ${PROJECT_BINARY_DIR}/test-artifacts/signin-kinds)
set_tests_properties(e2e_signin_kinds PROPERTIES LABELS e2e TIMEOUT 600)
