# The offline computer's Wake button (the broadcast at the scripted broker, the real wake
# tool run here as its mediator) and the broker's relayed wake request.
add_test(NAME e2e_viewer_wake
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/viewer_wake.py
    $<TARGET_FILE:HalvaneViewer> $<TARGET_FILE:wol> ${HALVANE_AES_KEY}
    ${HALVANE_BROKER_AUTHORIZATION} ${PROJECT_BINARY_DIR}/test-artifacts/viewer-wake)
set_tests_properties(e2e_viewer_wake PROPERTIES LABELS e2e TIMEOUT 300)
