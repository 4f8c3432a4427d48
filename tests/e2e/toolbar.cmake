# The session window's update prompts, drawer and sound button on Xvfb, driven with xdotool:
# the prompt's link reaching two sessions' fake hosts, "localUpgrade" on the session bus for
# a newer host, the drawer's hover picture and lock, the sound button's picture.
add_test(NAME e2e_session_toolbar
  COMMAND ${HALVANE_OWN_SESSION} /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/session_toolbar.py
    $<TARGET_FILE:HalvaneView> $<TARGET_FILE:halvane-fake-host>)
set_tests_properties(e2e_session_toolbar PROPERTIES LABELS e2e TIMEOUT 600)
