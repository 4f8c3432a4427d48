# The update window's three buttons (Update now, Download, Later with its reminder choices) in
# the running program on Xvfb, pressed over the accessibility bus; the screenshots stay in
# test-artifacts/viewer-update.
add_test(NAME e2e_viewer_update
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/viewer_update.py
    $<TARGET_FILE:HalvaneViewer> ${HALVANE_AES_KEY} ${PROJECT_BINARY_DIR}/test-artifacts/viewer-update)
set_tests_properties(e2e_viewer_update PROPERTIES LABELS e2e TIMEOUT 300)
