/*
 * Builds page addresses from the two web origins and passes them to the shared workspace, with
 * open() as the one gate they all go through.
 */
#include "viewer/webservice/HLVWebManager.h"

#include "platform/system/Workspace.h"
#include "viewer/webservice/HLVFormEncoding.h"
#include "viewer/webservice/HLVURL.h"
#include "viewer/webservice/HLVWebservice.h"

namespace viewer {

namespace {

void open(const std::string& url) {
  // An origin of "not a url" would give "not a url/hlvnew/login", which stops here and never
  // reaches the workspace.
  if (!HLVWebservice::isValidURL(url))
    return;
  (void)platform::system::Workspace::shared().openURL(url);
}

void openOnSite(const char* path) {
  open(HLVWebOrigins::site() + path);
}

}  // namespace

void HLVWebManager::openLogin() {
  openOnSite("/hlvnew/login");
}
void HLVWebManager::openOTPHelp() {
  openOnSite("/faq_security.htm#2fa1");
}
void HLVWebManager::openHalvaneForSSOLogin(const std::string& token) {
  // Encoding keeps a "/", "?" or "#" in the token from changing the address: "a/b" becomes
  // "a%2Fb".
  open(HLVWebOrigins::site() + "/hlvnew/sso/token/" + form::encodeComponent(token));
}
void HLVWebManager::openHostKeyHelp() {
  openOnSite("/faq.htm#34");
}
void HLVWebManager::openHalvaneHelp() {
  openOnSite("/help/mac/default.htm");
}
void HLVWebManager::openForgotPassword() {
  openOnSite("/hlvnew/forgotPassword");
}
void HLVWebManager::openViewerDownload() {
  open(HLVWebOrigins::download() + "/downloads/hlv/autoupdate/HalvaneViewer.dmg");
}
void HLVWebManager::openSingup() {
  openOnSite("/hlvnew/signup");
}
void HLVWebManager::openTrustedDeviceInfo() {
  openOnSite("/faq_security.htm#sec8");
}

}  // namespace viewer
