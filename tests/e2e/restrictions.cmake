# What the web launcher's restriction list takes away from a session it started (Xvfb, the
# menus read over the accessibility bus and clicked with xdotool, the drawer's buttons, the
# fake host's input log, a stub file-transfer helper): one table of the list's User and keys.
add_test(NAME e2e_session_restrictions
  COMMAND ${HALVANE_OWN_SESSION} /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/session_restrictions.py
    $<TARGET_FILE:HalvaneView> $<TARGET_FILE:halvane-fake-host>)
# Its stub helper runs under the helper's name, which the program's "already active" check
# looks for among all of the user's processes: the tests with such helpers take turns.
set_tests_properties(e2e_session_restrictions PROPERTIES LABELS e2e TIMEOUT 600
  RESOURCE_LOCK file_transfer_helper)
