#pragma once
// Where the web calls go: the service origins (settings), the base URLs, the endpoint
// paths, the methods, the time-out, and the header set every request carries.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace viewer {

enum class HLVHostType { jsp, jspApi, cgi, versionApi, newJsp, ssoApi };

enum class HLVHTTPMethod { post, put, get, delete_ };
std::string_view rawValue(HLVHTTPMethod method);

inline constexpr std::chrono::seconds serverTimeOut{180};

struct APIEndPoints {
  enum class JSP {
    validate_login,
    group_details,
    configureClients,
    getLatestVersion,
    getLatestVersionNew,
    getExternalIp,
    createGroup,
    moveGroup,
    deleteGroup,
    renameGroup,
    deleteComments,
    userPlanType,
    assignToSubUsers,
    register_machine,
    create_account,
    instant_access_details,
    getSSOToken,
    loginWithSSOToken,
    twofaWithSSOToken,
    autoConfigureClients,
    validOrdaneId,
    addComputerAlert,
    removeComputerAlert,
    renameComputerAlert,
    disableComputerAlert,
    uninstallComputerAlert,
    restartComputerAlert,
    moveComputerAlert,
  };
  enum class CGI {
    auto_login,
    find_host_details,
    get_creation_date,
    update_host_info,
    delete_host_info
  };

  // The error-report endpoint: $HALVANE_NOTIFY_URL when set, else the JSP origin's
  // "/cgi-bin/Notify_unicode".
  static std::string notify_unicode();
};
std::string_view rawValue(APIEndPoints::JSP endpoint);
// The CGI script's path after cgiBaseUrl; empty for get_creation_date, which has none.
std::string_view cgiPath(APIEndPoints::CGI endpoint);

// The base URLs, each an origin setting plus a fixed path ending in "/". They are read
// from the settings at each call, so a test can point them at a local back end.
struct HLVApiUrl {
  static std::string jspBaseUrl();
  static std::string jspAPIBaseUrl();
  static std::string cgiBaseUrl();
  static std::string versionBaseUrl();
  static std::string newJspBaseUrl();
  static std::string ssoApiBaseUrl();
  static std::string baseUrl(HLVHostType type);
};

// The public web site's origin and the static-download origin (the pages of
// HLVWebManager). The download origin is $HALVANE_ORIGIN_DOWNLOAD or the build's value.
struct HLVWebOrigins {
  static std::string site();
  static std::string download();
};

struct HLVURL {
  using Headers = std::map<std::string, std::string>;
  // "User-Agent: Halvane Mac:<stored version>" and, with a body, "Content-length".
  static Headers requestHeaders(const std::optional<std::string>& body = std::nullopt);
};

}  // namespace viewer
