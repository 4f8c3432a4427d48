# This computer's set-up, its settings and the uninstaller.

# HalvaneViewerUninstaller on Xvfb, its question answered with xdotool; systemctl and pkexec
# are stubs first on PATH that record how they were called; its notice is watched on a bus
# of its own.
add_test(NAME e2e_uninstaller
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/uninstaller.py
    $<TARGET_FILE:HalvaneViewerUninstaller>)
set_tests_properties(e2e_uninstaller PROPERTIES LABELS e2e TIMEOUT 300)

# A manual proxy with a password saved in the proxy window (typed into with xdotool on
# Xvfb) reaches the next HalvaneView: the password is found with secret-tool in
# gnome-keyring and never in the file, and the session's relay link goes through tinyproxy,
# which asks for those credentials. The window runs on its own until the status item
# opens it in HalvaneViewer.
add_executable(halvane-proxy-window ${CMAKE_CURRENT_SOURCE_DIR}/proxy_window_tool.cpp)
target_compile_options(halvane-proxy-window PRIVATE ${HALVANE_WARNINGS})
target_link_libraries(halvane-proxy-window PRIVATE viewer_settings_hostsetup)
add_test(NAME e2e_proxy_session
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/proxy_session.py
    $<TARGET_FILE:halvane-proxy-window> $<TARGET_FILE:HalvaneView>
    $<TARGET_FILE:halvane-fake-host> ${HALVANE_BROKER_AUTHORIZATION}
    ${HALVANE_RELAY_AUTHORIZATION})
set_tests_properties(e2e_proxy_session PROPERTIES LABELS e2e TIMEOUT 600)

# This computer's set-up, the preferences and the error report in the running
# HalvaneViewer (Xvfb, the accessibility bus, xdotool), signed in against the fake back end,
# the scripted broker, the fake suite and a recording notification service; one program
# run each (the accessibility library keeps its first bus). The screenshots stay in
# test-artifacts/viewer-settings.
foreach(case User SuperAdmin Refresh)
  string(TOLOWER ${case} case_name)
  add_test(NAME e2e_viewer_setup_${case_name}
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/viewer_setup.py
      $<TARGET_FILE:HalvaneViewer> ${HALVANE_AES_KEY} ${HALVANE_BROKER_AUTHORIZATION}
      ${PROJECT_BINARY_DIR}/test-artifacts/viewer-settings ${case})
  set_tests_properties(e2e_viewer_setup_${case_name} PROPERTIES
    LABELS e2e TIMEOUT 600)
endforeach()
# One test process per program run: the accessibility library of a test process stays on
# the bus of the first program it looked at. Each case is name:script:test.
foreach(case
    viewer_prefs:viewer_prefs:Preferences.test_boxes_slider_back_and_reopen
    viewer_prefs_hung_gsettings:viewer_prefs:Preferences.test_a_hung_gsettings_leaves_the_pane_working
    viewer_prefs_transfer_login:viewer_prefs:Preferences.test_a_transfer_login_password_moves_to_the_keyring
    viewer_errorreport:viewer_errorreport:ErrorReport
    viewer_errorreport_big_logs:viewer_errorreport:ErrorReportBigLogs
    viewer_proxy:viewer_proxy:ProxyFromTheMenu)
  string(REPLACE ":" ";" fields ${case})
  list(GET fields 0 name)
  list(GET fields 1 script)
  list(GET fields 2 test)
  add_test(NAME e2e_${name}
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/${script}.py
      $<TARGET_FILE:HalvaneViewer> ${HALVANE_AES_KEY} ${HALVANE_BROKER_AUTHORIZATION}
      ${PROJECT_BINARY_DIR}/test-artifacts/viewer-settings ${test})
  set_tests_properties(e2e_${name} PROPERTIES LABELS e2e TIMEOUT 600)
endforeach()
