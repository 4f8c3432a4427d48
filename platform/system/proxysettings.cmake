# The system's proxy and the proxy password, shared by both programs.
pkg_check_modules(PROXY_LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
halvane_library(platform_proxysettings
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ProxySettings.cpp
  DEPS PkgConfig::PROXY_LIBSECRET)
halvane_test(platform_proxysettings_test
  SOURCES ProxySettings_test.cpp
  DEPS platform_proxysettings)
