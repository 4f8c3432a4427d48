# Files and documents across a session (Xvfb, xclip, xdotool, the python file manager, stub
# helpers, a private cupsd): host files pasted into a folder, files pasted on the host, the
# drawer's file-transfer button, and a printed host document.
add_test(NAME e2e_session_files
  COMMAND ${HALVANE_OWN_SESSION} /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/files.py
    $<TARGET_FILE:HalvaneView> $<TARGET_FILE:halvane-fake-host>)
# Its stub helpers run under the helpers' names, which the programs' "already active" checks
# look for among all of the user's processes: the tests with such helpers take turns.
set_tests_properties(e2e_session_files PROPERTIES LABELS e2e TIMEOUT 600
  RESOURCE_LOCK file_transfer_helper)
