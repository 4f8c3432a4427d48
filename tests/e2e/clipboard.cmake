# The clipboard both ways on Xvfb with xclip: two session programs (a Mac and a Windows
# host) and a Linux host, the fake host's input log, banners on a private bus.
add_test(NAME e2e_session_clipboard
  COMMAND ${HALVANE_OWN_SESSION} /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/session_clipboard.py
    $<TARGET_FILE:HalvaneView> $<TARGET_FILE:halvane-fake-host>)
set_tests_properties(e2e_session_clipboard PROPERTIES LABELS e2e TIMEOUT 600)
# What a hostile host's clipboard content can make the session do (Xvfb, xclip, the fake
# host): an RTFD entry smaller than its header, one picture referenced 20 000 times, and a
# flood of large HTML with a copy made here during it; the session's memory is watched.
add_test(NAME e2e_session_clipboard_flood
  COMMAND ${HALVANE_OWN_SESSION} /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/session_clipboard_flood.py
    $<TARGET_FILE:HalvaneView> $<TARGET_FILE:halvane-fake-host>)
set_tests_properties(e2e_session_clipboard_flood PROPERTIES LABELS e2e TIMEOUT 600)
