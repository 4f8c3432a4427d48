# The system's proxy and the proxy password, shared by both programs.
halvane_library(platform_proxysettings
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ProxySettings.cpp
  DEPS platform_secret)
halvane_test(platform_proxysettings_test
  SOURCES ProxySettings_test.cpp
  DEPS platform_proxysettings)
