# What a hostile host can make the session program do (Xvfb, xclip, the fake host, stub
# helpers, a private cupsd, a stub PDF application): clipboard HTML naming a pipe, paste
# requests for files never offered, and printed documents that are not PDFs.
add_test(NAME e2e_session_hostile
  COMMAND ${HALVANE_OWN_SESSION} /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/session_hostile.py
    $<TARGET_FILE:HalvaneView> $<TARGET_FILE:halvane-fake-host>)
# Its stub helpers run under the helpers' names, which the programs' "already active" checks
# look for among all of the user's processes: the tests with such helpers take turns.
set_tests_properties(e2e_session_hostile PROPERTIES LABELS e2e TIMEOUT 600
  RESOURCE_LOCK file_transfer_helper)

# A host whose video declares pictures far larger than the desktop it announced, cropped
# back to a small one (Xvfb, the fake host): the session goes on at its own memory.
add_test(NAME e2e_session_hostile_video
  COMMAND ${HALVANE_OWN_SESSION} /usr/bin/python3
    ${CMAKE_CURRENT_SOURCE_DIR}/session_hostile_video.py
    $<TARGET_FILE:HalvaneView> $<TARGET_FILE:halvane-fake-host>)
set_tests_properties(e2e_session_hostile_video PROPERTIES LABELS e2e TIMEOUT 300)
