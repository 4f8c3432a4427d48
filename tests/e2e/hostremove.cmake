# Removing computers from a row's menu (the question, the CGI deletion, the broker's notice and
# REMOVE_HOST, the comment deletion, the offline computer's e-mail alert), and the suite's
# "EMAIL_ALERT" relayed to the back end and its "DisableAction", in the signed-in program on
# Xvfb; the screenshots stay in test-artifacts/viewer-hostremove. One test class a process:
# the accessibility bus is bound to the process that first reads it.
add_test(NAME e2e_viewer_remove_computer
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/viewer_hostremove.py
    $<TARGET_FILE:HalvaneViewer> ${HALVANE_AES_KEY} ${HALVANE_BROKER_AUTHORIZATION}
    ${PROJECT_BINARY_DIR}/test-artifacts/viewer-hostremove ViewerRemoveComputer)
set_tests_properties(e2e_viewer_remove_computer PROPERTIES LABELS e2e TIMEOUT 300)
add_test(NAME e2e_viewer_email_alerts
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/viewer_hostremove.py
    $<TARGET_FILE:HalvaneViewer> ${HALVANE_AES_KEY} ${HALVANE_BROKER_AUTHORIZATION}
    ${PROJECT_BINARY_DIR}/test-artifacts/viewer-hostremove ViewerEmailAlerts)
set_tests_properties(e2e_viewer_email_alerts PROPERTIES LABELS e2e TIMEOUT 300)
