#pragma once
// The service's web pages, opened in the user's browser. Nothing is fetched here and
// nothing comes back; a URL that cannot be formed opens nothing.
#include <string>

namespace viewer {

struct HLVWebManager {
  static void openLogin();
  static void openOTPHelp();
  // The token is encoded as one path segment.
  static void openHalvaneForSSOLogin(const std::string& token);
  static void openHostKeyHelp();
  static void openHalvaneHelp();
  static void openForgotPassword();
  static void openViewerDownload();
  static void openSingup();
  static void openTrustedDeviceInfo();
};

}  // namespace viewer
