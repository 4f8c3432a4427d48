# The system's proxy and the proxy password, shared by both programs. The desktop's own
# proxy settings are read through GSettings (gio).
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
halvane_library(platform_proxysettings
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ProxySettings.cpp
  DEPS platform_secret PkgConfig::GIO)
halvane_test(platform_proxysettings_test
  SOURCES ProxySettings_test.cpp
  DEPS platform_proxysettings)
