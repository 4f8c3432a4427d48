/*
 * Hands out deployment values as strings, in two ways: some getters go through overridable(),
 * where a non-empty environment variable replaces the build's constant, and the others return the
 * constant directly. Nothing is cached, so an overridable getter reads the environment again on
 * each call and callers may see a changed value.
 */
#include "platform/system/Settings.h"

#include <cstdlib>

#include "config/HalvaneBuildSettings.h"

namespace platform {

namespace {

// The environment wins over the build's value so that tests and the demo can point the
// programs at local services; an empty variable counts as unset.
std::string overridable(const char* variable, const char* builtIn) {
  // Returning std::string copies the text at once, which matters because a later change of the
  // environment may invalidate the pointer from getenv.
  const char* v = std::getenv(variable);
  if (v && *v)
    return v;
  // A null built-in value becomes an empty string, since constructing std::string from a null
  // pointer is undefined.
  return builtIn ? builtIn : "";
}

}  // namespace

std::string Settings::originJsp() {
  return overridable("HALVANE_ORIGIN_JSP", halvane::build::kOriginJsp);
}
std::string Settings::originCgi() {
  return overridable("HALVANE_ORIGIN_CGI", halvane::build::kOriginCgi);
}
std::string Settings::originVersion() {
  return overridable("HALVANE_ORIGIN_VERSION", halvane::build::kOriginVersion);
}
std::string Settings::originNewJsp() {
  return overridable("HALVANE_ORIGIN_NEWJSP", halvane::build::kOriginNewJsp);
}
std::string Settings::originSso() {
  return overridable("HALVANE_ORIGIN_SSO", halvane::build::kOriginSso);
}
std::string Settings::notifyUrl() {
  return overridable("HALVANE_NOTIFY_URL", halvane::build::kNotifyUrl);
}
// Taken from the build alone: setting an environment variable has no effect on this value, nor on
// the password and the two authorization values that follow.
std::string Settings::errorReportUser() {
  return halvane::build::kErrorReportUser;
}
std::string Settings::errorReportPassword() {
  return halvane::build::kErrorReportPassword;
}
std::string Settings::brokerAuthorization() {
  return halvane::build::kBrokerAuthorization;
}
std::string Settings::relayAuthorization() {
  return halvane::build::kRelayAuthorization;
}
std::string Settings::pingFallbackHost() {
  return overridable("HALVANE_PING_FALLBACK_HOST", halvane::build::kPingFallbackHost);
}
std::string Settings::pingFallbackUser() {
  return halvane::build::kPingFallbackUser;
}
// Unlike defaultBrokerHost(), this host cannot be redirected through the environment.
std::string Settings::defaultProxyHost() {
  return halvane::build::kDefaultProxyHost;
}
std::string Settings::defaultBrokerHost() {
  return overridable("HALVANE_DEFAULT_BROKER_HOST", halvane::build::kDefaultBrokerHost);
}
std::string Settings::networkWatchAddress() {
  return overridable("HALVANE_NETWORK_WATCH_ADDRESS", halvane::build::kNetworkWatchAddress);
}
std::string Settings::productVersion() {
  return halvane::build::kVersion;
}

// From here to the end the values come from the build alone, so changing one takes a rebuild.
std::string Settings::aesKey() {
  return halvane::build::kAesKey;
}
std::string Settings::instantAccessKey() {
  return halvane::build::kInstantAccessKey;
}
std::string Settings::broker1() {
  return halvane::build::kBroker1;
}
std::string Settings::holePunchingId() {
  return halvane::build::kHolePunchingId;
}
std::string Settings::viewerBundleName() {
  return halvane::build::kViewerBundleName;
}
std::string Settings::viewerVersion() {
  return halvane::build::kViewerVersion;
}
std::string Settings::viewerReleaseDate() {
  return halvane::build::kViewerReleaseDate;
}

}  // namespace platform
