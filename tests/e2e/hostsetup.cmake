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
set_tests_properties(e2e_proxy_session PROPERTIES LABELS e2e TIMEOUT 600 RUN_SERIAL TRUE)

# This computer's set-up, the preferences and the error report in the running
# HalvaneViewer (Xvfb, the accessibility bus, xdotool), signed in against the fake back end,
# the scripted broker, the fake suite and a recording notification service; one program
# run each (the accessibility library keeps its first bus). The screenshots stay in
# test-artifacts/viewer-settings.
foreach(case User SuperAdmin)
  string(TOLOWER ${case} case_name)
  add_test(NAME e2e_viewer_setup_${case_name}
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/viewer_setup.py
      $<TARGET_FILE:HalvaneViewer> ${HALVANE_AES_KEY} ${HALVANE_BROKER_AUTHORIZATION}
      ${PROJECT_BINARY_DIR}/test-artifacts/viewer-settings ${case})
  set_tests_properties(e2e_viewer_setup_${case_name} PROPERTIES
    LABELS e2e TIMEOUT 600 RUN_SERIAL TRUE)
endforeach()
foreach(script viewer_prefs viewer_proxy viewer_errorreport)
  add_test(NAME e2e_${script}
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/${script}.py
      $<TARGET_FILE:HalvaneViewer> ${HALVANE_AES_KEY} ${HALVANE_BROKER_AUTHORIZATION}
      ${PROJECT_BINARY_DIR}/test-artifacts/viewer-settings)
  set_tests_properties(e2e_${script} PROPERTIES LABELS e2e TIMEOUT 600 RUN_SERIAL TRUE)
endforeach()
