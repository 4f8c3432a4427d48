# The connection-information window from the session menu of the real HalvaneView (Xvfb, the
# fake host, the accessibility bus): its values, the counting session time, Close and again.
add_test(NAME e2e_session_info
  COMMAND ${HALVANE_OWN_SESSION} /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/session_info.py
    $<TARGET_FILE:HalvaneView> $<TARGET_FILE:halvane-fake-host>)
set_tests_properties(e2e_session_info PROPERTIES LABELS e2e TIMEOUT 300)
