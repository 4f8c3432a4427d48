# This computer's set-up, its settings and the uninstaller.

# HalvaneViewerUninstaller on Xvfb, its question answered with xdotool; systemctl and pkexec
# are stubs first on PATH that record how they were called; its notice is watched on a bus
# of its own.
add_test(NAME e2e_uninstaller
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/uninstaller.py
    $<TARGET_FILE:HalvaneViewerUninstaller>)
set_tests_properties(e2e_uninstaller PROPERTIES LABELS e2e TIMEOUT 300)
