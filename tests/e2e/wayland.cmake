# A session on a Wayland desktop: HalvaneView on Qt's Wayland platform, on a headless weston
# of the test's own, against the fake host; the picture painted and the session ended cleanly.
add_test(NAME e2e_session_wayland
  COMMAND ${HALVANE_OWN_SESSION} /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/session_wayland.py
    $<TARGET_FILE:HalvaneView> $<TARGET_FILE:halvane-fake-host>)
set_tests_properties(e2e_session_wayland PROPERTIES LABELS e2e TIMEOUT 300)
