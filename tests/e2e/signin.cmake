# Two-step verification and single sign-on end to end (Xvfb, xdotool, the fake back end, a
# stub browser and a tray on the private bus); the screenshots stay in
# test-artifacts/signin-kinds. Single sign-on reached through the one-time offer tab is
# driven over the accessibility bus, whose library keeps the first bus it met: a program run
# of its own.
add_test(NAME e2e_signin_kinds
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/signin_kinds.py
    $<TARGET_FILE:HalvaneViewer> ${HALVANE_AES_KEY}
    ${PROJECT_BINARY_DIR}/test-artifacts/signin-kinds
    SignInKinds)
add_test(NAME e2e_signin_long_way
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/signin_kinds.py
    $<TARGET_FILE:HalvaneViewer> ${HALVANE_AES_KEY}
    ${PROJECT_BINARY_DIR}/test-artifacts/signin-kinds
    SingleSignOnTheLongWay)
set_tests_properties(e2e_signin_kinds e2e_signin_long_way PROPERTIES LABELS e2e TIMEOUT 600)
