# Files dragged between this computer and a session, through the real HalvaneView on Xvfb
# against the fake host: a small Qt window drags local files into the session window with
# the display's own drag protocol (xdotool holds the button), and a drag the host starts is
# carried out of the window; stub helpers record how the file-transfer helper was started.
add_executable(halvane-drag-source ${CMAKE_CURRENT_SOURCE_DIR}/drag_source_tool.cpp)
target_compile_options(halvane-drag-source PRIVATE ${HALVANE_WARNINGS})
target_link_libraries(halvane-drag-source PRIVATE Qt6::Widgets)
add_test(NAME e2e_session_dragdrop
  COMMAND ${HALVANE_OWN_SESSION} /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/session_dragdrop.py
    $<TARGET_FILE:HalvaneView> $<TARGET_FILE:halvane-fake-host>
    $<TARGET_FILE:halvane-drag-source>)
# Its stub helpers run under the helpers' names, which the programs' "already active" checks
# look for among all of the user's processes: the tests with such helpers take turns.
set_tests_properties(e2e_session_dragdrop PROPERTIES LABELS e2e TIMEOUT 600
  RESOURCE_LOCK file_transfer_helper)
