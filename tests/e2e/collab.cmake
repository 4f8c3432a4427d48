# Chat, snapshot, recording, whiteboard and the health window through the real HalvaneView
# on Xvfb against the fake host: xdotool types, the session menu is pressed over the
# accessibility bus, ffprobe reads the movie, a notification service records the banners.
add_test(NAME e2e_session_collab
  COMMAND ${HALVANE_OWN_SESSION} /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/session_collab.py
    $<TARGET_FILE:HalvaneView> $<TARGET_FILE:halvane-fake-host>)
set_tests_properties(e2e_session_collab PROPERTIES LABELS e2e TIMEOUT 600)
