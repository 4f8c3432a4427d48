# A session whose host goes away for good (the fake host killed mid-session): the reconnection
# with its real waits, then the alert that the connection could not be made, read and
# answered over the accessibility bus, and the program's clean end.
add_test(NAME e2e_session_reconnect_fails
  COMMAND ${HALVANE_OWN_SESSION} /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/session_reconnect.py
    $<TARGET_FILE:HalvaneView> $<TARGET_FILE:halvane-fake-host>)
set_tests_properties(e2e_session_reconnect_fails PROPERTIES LABELS e2e TIMEOUT 600)
