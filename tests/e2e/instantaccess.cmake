# Instant access on Xvfb, driven over the accessibility bus and with xdotool: Connect with a
# one-time ID and key against the fake back end, the brokers and the fake host, directly and
# through the relay proxy; file transfer with the helper's arguments; a partner in a session
# and Close, before and after the session program's start; the offer of this computer with
# Enable Now and Disable Now, heard by the fake suite. One program run each (the
# accessibility library keeps its first bus); the screenshots stay in
# test-artifacts/viewer-instantaccess.
foreach(case Connect ConnectThroughRelay FileTransfer PartnerInSession Offer)
  string(TOLOWER ${case} case_name)
  add_test(NAME e2e_viewer_instantaccess_${case_name}
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/viewer_instantaccess.py
      $<TARGET_FILE:HalvaneViewer> $<TARGET_FILE:HalvaneView> $<TARGET_FILE:halvane-fake-host>
      ${HALVANE_AES_KEY} ${HALVANE_BROKER_AUTHORIZATION} ${HALVANE_INSTANT_ACCESS_KEY}
      ${HALVANE_RELAY_AUTHORIZATION} "${HALVANE_HOLE_PUNCHING_ID}"
      ${PROJECT_BINARY_DIR}/test-artifacts/viewer-instantaccess ${case})
  set_tests_properties(e2e_viewer_instantaccess_${case_name} PROPERTIES
    LABELS e2e TIMEOUT 600)
endforeach()
# Its stub helper runs under the helper's name, which the programs' "already active" checks
# look for among all of the user's processes: the tests with such helpers take turns.
set_tests_properties(e2e_viewer_instantaccess_filetransfer PROPERTIES
  RESOURCE_LOCK file_transfer_helper)
