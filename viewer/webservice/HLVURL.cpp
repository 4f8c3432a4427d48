/*
 * Turns host types, endpoints and methods into the text a web request needs. A full address is a
 * base URL, which is an origin from the settings plus a fixed path ending in "/", followed by an
 * endpoint path with no leading slash. The page origins work the other way round: they are
 * returned bare, and the caller's path brings the slash. requestHeaders() stands apart and builds
 * the headers from the body size and the stored version. No state is kept here, so a changed
 * setting shows at the next call.
 */
#include "viewer/webservice/HLVURL.h"

#include <cstdlib>

#include "config/HalvaneBuildSettings.h"
#include "platform/system/Settings.h"
#include "viewer/core/HLVUserPrefManager.h"

namespace viewer {

std::string_view rawValue(HLVHTTPMethod method) {
  switch (method) {
    case HLVHTTPMethod::post:
      return "POST";
    case HLVHTTPMethod::put:
      return "PUT";
    case HLVHTTPMethod::get:
      return "GET";
    case HLVHTTPMethod::delete_:
      return "DELETE";
  }
  // Reached only by a value outside the enumerators. With no default label, compilers that check
  // switches can warn when a new method lacks a case.
  return "GET";
}

// The paths are relative and go after a base URL: baseUrl(HLVHostType::jspApi) plus
// "v1/computer/groups" gives "<origin>/hlvnew/api/v1/computer/groups".
std::string_view rawValue(APIEndPoints::JSP endpoint) {
  using E = APIEndPoints::JSP;
  switch (endpoint) {
    case E::validate_login:
      return "login/v3/validateLogin";
    case E::group_details:
      return "v1/computer/groups";
    case E::configureClients:
      return "config/v1/configureClients";
    case E::getLatestVersion:
      // This path brings its own query. Passing query items to composeURL(), even an empty list,
      // would replace "os=mac".
      return "getOSVersion?os=mac";
    case E::getLatestVersionNew:
      return "v1/getOSVersion/mac";
    case E::getExternalIp:
      return "getRemoteIP";
    case E::createGroup:
      return "v1/computer/addGroup";
    case E::moveGroup:
      return "v1/computer/move";
    case E::deleteGroup:
      return "v1/computer/deleteGroup";
    case E::renameGroup:
      return "v1/computer/renameGroup";
    case E::deleteComments:
      return "computer/comment/delete";
    case E::userPlanType:
      return "userType";
    case E::assignToSubUsers:
      return "computer/share";
    case E::register_machine:
      return "ota/v1/register";
    case E::create_account:
      return "ota/v1/generate";
    case E::instant_access_details:
      return "ota/v1/details";
    case E::getSSOToken:
      return "sso/token";
    case E::loginWithSSOToken:
      // The final slash matters: the token is appended straight after it, and redactURL() looks
      // for this exact text to hide the token in logs. getSSOToken has no slash.
      return "sso/token/";
    case E::twofaWithSSOToken:
      return "login/v1/twofa";
    case E::autoConfigureClients:
      return "config/v1/autoConfigureClients";
    case E::validOrdaneId:
      return "deploymentInfo";
    case E::addComputerAlert:
      return "emailAlerts/computer/added";
    case E::removeComputerAlert:
      return "emailAlerts/computer/removed";
    case E::renameComputerAlert:
      return "emailAlerts/computer/renamed";
    case E::disableComputerAlert:
      return "emailAlerts/computer/disabled";
    case E::uninstallComputerAlert:
      return "emailAlerts/computer/uninstalled";
    case E::restartComputerAlert:
      return "emailAlerts/computer/restarted";
    case E::moveComputerAlert:
      return "emailAlerts/computer/moved";
  }
  return "";
}

std::string_view cgiPath(APIEndPoints::CGI endpoint) {
  using E = APIEndPoints::CGI;
  switch (endpoint) {
    case E::auto_login:
      return "v2/Authenticate_token.cgi";
    case E::find_host_details:
      return "v1/insession_indicator_new.cgi";
    case E::update_host_info:
      return "v1/update_host_info.cgi";
    case E::delete_host_info:
      return "v1/delete_host_info.cgi";
    case E::get_creation_date:
      return "";
  }
  return "";
}

std::string APIEndPoints::notify_unicode() {
  std::string whole = platform::Settings::notifyUrl();
  // A non-empty setting is the whole endpoint address, so nothing is appended to it.
  if (!whole.empty())
    return whole;
  return platform::Settings::originJsp() + "/cgi-bin/Notify_unicode";
}

// The slash at the end belongs to the contract of all these base URLs, since endpoint paths start
// without one.
std::string HLVApiUrl::jspBaseUrl() {
  return platform::Settings::originJsp() + "/hlvnew/";
}
std::string HLVApiUrl::jspAPIBaseUrl() {
  return platform::Settings::originJsp() + "/hlvnew/api/";
}
std::string HLVApiUrl::cgiBaseUrl() {
  return platform::Settings::originCgi() + "/cgi-bin/hlv/";
}
std::string HLVApiUrl::versionBaseUrl() {
  return platform::Settings::originVersion() + "/hlvnew/api/";
}
// Differs from jspBaseUrl() only in the origin setting it reads; the path is the same.
std::string HLVApiUrl::newJspBaseUrl() {
  return platform::Settings::originNewJsp() + "/hlvnew/";
}
std::string HLVApiUrl::ssoApiBaseUrl() {
  return platform::Settings::originSso() + "/hlvnew/api/";
}
std::string HLVApiUrl::baseUrl(HLVHostType type) {
  switch (type) {
    case HLVHostType::jsp:
      return jspBaseUrl();
    case HLVHostType::jspApi:
      return jspAPIBaseUrl();
    case HLVHostType::cgi:
      return cgiBaseUrl();
    case HLVHostType::versionApi:
      return versionBaseUrl();
    case HLVHostType::newJsp:
      return newJspBaseUrl();
    case HLVHostType::ssoApi:
      return ssoApiBaseUrl();
  }
  // A value outside the enumerators falls back to the JSP API base.
  return jspAPIBaseUrl();
}

// Shares its origin with newJspBaseUrl() but adds no path, so callers append one that starts with
// "/".
std::string HLVWebOrigins::site() {
  return platform::Settings::originNewJsp();
}

std::string HLVWebOrigins::download() {
  // An empty variable counts as unset, as for the other origins.
  if (const char* v = std::getenv("HALVANE_ORIGIN_DOWNLOAD"); v && *v)
    return v;
  return halvane::build::kOriginDownload;
}

HLVURL::Headers HLVURL::requestHeaders(const std::optional<std::string>& body) {
  Headers headers;
  // size() counts bytes, which is what the header needs: "é" in UTF-8 counts as 2. A body that is
  // present but empty gives "0", while no body gives no header.
  if (body)
    headers["Content-length"] = std::to_string(body->size());
  std::string version;
  // Without preferences or a stored version the text stays empty, and the agent is sent as
  // "Halvane Mac:" with nothing after the colon.
  if (auto prefs = HLVUserPrefManager::shared().getPreferences(); prefs && prefs->HalvaneVersion)
    version = *prefs->HalvaneVersion;
  headers["User-Agent"] = "Halvane Mac:" + version;
  return headers;
}

}  // namespace viewer
