#pragma once
// Deployment settings: the build's values (config/HalvaneBuildSettings.h), overridden by
// the environment for tests and the demo (HALVANE_ORIGIN_JSP, HALVANE_ORIGIN_CGI,
// HALVANE_ORIGIN_VERSION, HALVANE_ORIGIN_NEWJSP, HALVANE_ORIGIN_SSO, HALVANE_NOTIFY_URL,
// HALVANE_PING_FALLBACK_HOST, HALVANE_DEFAULT_BROKER_HOST, HALVANE_NETWORK_WATCH_ADDRESS).
#include <string>

namespace platform {

struct Settings {
  static std::string originJsp();
  static std::string originCgi();
  static std::string originVersion();
  static std::string originNewJsp();
  static std::string originSso();
  static std::string notifyUrl();  // empty when not set
  static std::string errorReportUser();
  static std::string errorReportPassword();
  static std::string brokerAuthorization();
  static std::string relayAuthorization();
  static std::string pingFallbackHost();
  static std::string pingFallbackUser();
  static std::string defaultProxyHost();
  static std::string defaultBrokerHost();
  static std::string networkWatchAddress();
  static std::string productVersion();
  // The main program's deployment values.
  static std::string aesKey();
  static std::string instantAccessKey();
  static std::string broker1();
  static std::string holePunchingId();
  static std::string viewerBundleName();
  static std::string viewerVersion();
  static std::string viewerReleaseDate();
};

}  // namespace platform
