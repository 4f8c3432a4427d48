# Rename Computer from a computer's menu in the running program: the sheet holds the
# directory's changes for that computer, the rename reaches the scripted broker and the row
# carries the new name once the sheet has closed. Its own process: the accessibility bus is
# bound to the process that first reads it.
add_test(NAME e2e_viewer_rename
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/viewer_hostcommands.py
    $<TARGET_FILE:HalvaneViewer> ${HALVANE_AES_KEY} ${HALVANE_BROKER_AUTHORIZATION}
    ${PROJECT_BINARY_DIR}/test-artifacts/viewer-hostcommands ViewerRename)
set_tests_properties(e2e_viewer_rename PROPERTIES LABELS e2e TIMEOUT 300)
