# Reading another program's copy on X11 without waiting on the GUI thread: a connection of our
# own to the X server (libxcb, which Qt's X11 platform stands on too).
pkg_check_modules(XCB_SELECTION REQUIRED IMPORTED_TARGET xcb)
target_sources(platform_ui PRIVATE SelectionReader.cpp SelectionReader.h)
target_link_libraries(platform_ui PRIVATE PkgConfig::XCB_SELECTION)
halvane_test(platform_ui_SelectionReader_test SOURCES SelectionReader_test.cpp
  DEPS platform_ui PkgConfig::XCB_SELECTION QT)
