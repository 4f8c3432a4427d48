# A host with three monitors (Xvfb, xdotool, the accessibility bus, the fake host): the
# Monitors and Screen Resolution menus, the bytes of each choice at the host, one window
# per monitor showing its part of the picture, and the windows' places kept for the next
# session; the windows' pictures stay in test-artifacts/session-monitors.
add_test(NAME e2e_session_monitors
  COMMAND ${HALVANE_OWN_SESSION} /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/session_monitors.py
    $<TARGET_FILE:HalvaneView> $<TARGET_FILE:halvane-fake-host>
    ${PROJECT_BINARY_DIR}/test-artifacts/session-monitors)
set_tests_properties(e2e_session_monitors PROPERTIES LABELS e2e TIMEOUT 600)
