# The group windows from the rows' menus of the signed-in program (Xvfb, xdotool, the
# accessibility bus): the move window, the delete question and the group editor, each with
# its call at the fake back end; the screenshots stay in test-artifacts/viewer-group-windows.
add_test(NAME e2e_viewer_group_windows
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/viewer_groups_windows.py
    $<TARGET_FILE:HalvaneViewer> ${HALVANE_AES_KEY} ${HALVANE_BROKER_AUTHORIZATION}
    ${PROJECT_BINARY_DIR}/test-artifacts/viewer-group-windows)
set_tests_properties(e2e_viewer_group_windows PROPERTIES LABELS e2e TIMEOUT 300)
