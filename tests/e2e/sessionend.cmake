# A recording session ended by Session > End Session, by the host and by a termination
# signal (Xvfb, xdotool where the accessibility bus shows the menu items, the fake host):
# the program ends with status 0 and each movie was finished, as ffprobe reads it.
add_test(NAME e2e_session_end
  COMMAND ${HALVANE_OWN_SESSION} /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/session_end.py
    $<TARGET_FILE:HalvaneView> $<TARGET_FILE:halvane-fake-host>)
set_tests_properties(e2e_session_end PROPERTIES LABELS e2e TIMEOUT 900)
