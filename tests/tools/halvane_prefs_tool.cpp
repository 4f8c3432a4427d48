// Writes and reads the two preference files the way the programs do, for tests and the
// demo. Files live under $HALVANE_ROOT; secrets go to the session's Secret Service.
//
//   halvane-prefs-tool demo                  the session's preferences, through our managers
//   halvane-prefs-tool read-secrets          both secrets as the next read returns them
//   halvane-prefs-tool move-secrets          the start's move of older copies of the secrets
//   halvane-prefs-tool session-writer P N    keys P0..P<N-1> into both files through the
//                                            session program's preference manager
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/system/Paths.h"
#include "session/engine/util/HLVUserPrefManager.h"
#include "viewer/core/HLVUserPrefManager.h"
#include "viewer/core/HLVViewerPrefManager.h"

namespace {

int demo() {
  auto& user = viewer::HLVUserPrefManager::shared();
  auto& view = viewer::HLVViewerPrefManager::shared();
  bool ok = true;
  ok &= user.setViewerToken("demo-viewer-token");
  ok &= user.setProxyTopic("demo-topic");
  ok &= user.setConnectionBroker("broker.halvane.invalid");
  ok &= user.setUserType("Sub User");
  ok &= user.setFirstName("Demo");
  ok &= user.setLoggedInUserName("demo@example.invalid");
  ok &= user.setLoggedInPassword("ZGVtby1wYXNzd29yZA==");
  ok &= user.setIsUserLoggedIn(true);
  ok &= user.setHalvaneVersion("7.6.25");
  ok &= user.setExternalIP("203.0.113.10");
  ok &= user.setMachineId("02:00:00:00:00:01");
  ok &= user.setEnableLAN(1);
  ok &= user.setInactivityTimeOut(15);
  ok &= user.setIsFTAllowed("1");
  ok &= user.setShowDesktopNotifications(true);
  ok &= user.setIsBlankHostScreenDisabled(false);
  ok &= user.setProxySettings(viewer::prefs::TextDict{{"PROXY_TYPE", "MANUAL_PROXY"},
                                                      {"PROXY_ADDRESS", "127.0.0.1"},
                                                      {"PROXY_PORT", "3128"},
                                                      {"PROXY_AUTHENABLE", "1"},
                                                      {"PROXY_USERNAME", "demo"},
                                                      {"PROXY_PASSWORD", "demo-proxy-password"}});
  ok &= view.setUsername("demo@example.invalid");
  ok &= view.setPassword("ZGVtby1wYXNzd29yZA==");
  ok &= view.setUniqueId("02:00:00:00:00:01");
  ok &= view.setIsLockOnSessionEnd(0);
  ok &= view.setDisplayQuality(viewer::HLVDisplayQuality::automatic);
  ok &= view.setIsRemoteCursorInSync(1);
  ok &= view.setIsSoundEnable(1);
  std::puts(ok ? "written" : "some writes failed");
  return ok ? 0 : 1;
}

int readSecrets() {
  const auto r = viewer::HLVUserPrefManager::shared().getPreferencesWithSecrets();
  if (!r)
    return 1;
  std::printf("account=%s\n", r->LoggedInPassword.value_or("").c_str());
  std::string proxy;
  if (r->proxySettings) {
    const auto it = r->proxySettings->find("PROXY_PASSWORD");
    if (it != r->proxySettings->end())
      proxy = it->second;
  }
  std::printf("proxy=%s\n", proxy.c_str());
  return 0;
}

int moveSecrets() {
  const bool ok = viewer::HLVUserPrefManager::shared().moveSecretsOutOfFile();
  std::puts(ok ? "moved" : "the file could not be written");
  return ok ? 0 : 1;
}

int sessionWriter(const std::string& prefix, int count) {
  // The session program finds the files at the standard place only when it runs from the
  // standard installation path.
  ::setenv("HALVANE_BUNDLE_PATH", "/Library/Application Support/HLVViewForMac/HalvaneView.app", 1);
  auto& mgr = session::HLVUserPrefManager::sharedHLVUserPrefManager();
  bool ok = true;
  for (int i = 0; i < count; ++i) {
    const std::string key = prefix + std::to_string(i);
    ok &= mgr.hostPref().setString(key, "s" + std::to_string(i));
    ok &= mgr.viewerPref().setString(key, "s" + std::to_string(i));
  }
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "demo")
    return demo();
  if (cmd == "read-secrets")
    return readSecrets();
  if (cmd == "move-secrets")
    return moveSecrets();
  if (cmd == "session-writer" && argc == 4)
    return sessionWriter(argv[2], std::atoi(argv[3]));
  std::fprintf(stderr,
               "usage: halvane-prefs-tool demo | read-secrets | move-secrets | "
               "session-writer PREFIX N\n");
  return 2;
}
