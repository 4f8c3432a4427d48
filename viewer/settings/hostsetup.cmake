# This computer as a host, its personal key, the preferences, the proxy window and the
# error report.
halvane_library(viewer_settings_hostsetup QT
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/HLVProxySettingsViewController.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HLVSendErrorReportBody.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HLVSendErrorReportViewController.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HLVPreferencesViewController.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ChangePersonalKeyViewController.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HLVConfigureViewController.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HLVUnattendedLoginConfigureAnswer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HLVUnattendedLoginViewController.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HLVUnattendedLoginViewController_register.cpp
  DEPS viewer_core viewer_controls viewer_webservice viewer_wsrecords viewer_hostdirectory platform_proxysettings platform_system platform_ui
    platform_notify platform_dispatch Qt6::Widgets)

halvane_test(viewer_settings_hostsetup_test QT
  SOURCES
    HLVProxySettings_test.cpp
    HLVSendErrorReport_test.cpp
    HLVPreferences_test.cpp
    ChangePersonalKey_test.cpp
    HLVUnattendedLogin_test.cpp
    HLVConfigureView_test.cpp
    HLVHostSetupWire_test.cpp
  DEPS viewer_settings_hostsetup nlohmann_json::nlohmann_json Qt6::Test)
