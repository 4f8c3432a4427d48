// Any back-end answer of the sign-in through the envelope, the judging and the storing, in
// a temporary root: nothing may crash, and an answer that ends as a failure leaves both
// preference files and the account's secret as they were. The first byte's second bit
// picks the single sign-on token answer instead (its route must be one of the known ones,
// a token only when one stands as a path segment), its third the version rule on two
// texts (which must be consistent: a version is never older than itself).
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "platform/store/SecretStore.h"
#include "viewer/core/HLVUserPrefManager.h"
#include "viewer/core/HLVViewerPrefManager.h"
#include "viewer/signin/HLVLoginProtocol.h"
#include "viewer/signin/HLVLoginRoutes.h"
#include "viewer/signin/HLVSignInStore.h"
#include "viewer/statusbar/HLVStatusBarRules.h"
#include "viewer/webservice/HLVCoder.h"

namespace {

struct Screen : viewer::HLVLoginProtocol {
  int succeeded = 0;
  int failed = 0;
  void didLoginSucceed(viewer::LoginSuccess,
                       const std::optional<viewer::HLV2FAResponse>&) override {
    ++succeeded;
  }
  void didLoginFailed(viewer::LoginStatus, const std::optional<std::string>&) override { ++failed; }
};

std::shared_ptr<platform::store::MemorySecretStore> gAccount;
std::string gRoot;

void removeRoot() {
  std::error_code ignored;
  std::filesystem::remove_all(gRoot, ignored);
}

void setUpOnce() {
  static bool done = false;
  if (done)
    return;
  done = true;
  char pattern[] = "/tmp/signin-fuzz-XXXXXX";
  const char* root = mkdtemp(pattern);
  if (!root)
    std::abort();
  gRoot = root;
  std::atexit(removeRoot);
  setenv("HALVANE_ROOT", root, 1);
  platform::store::SecretStore::setSharedForTests(
      std::make_shared<platform::store::MemorySecretStore>());
  gAccount = std::make_shared<platform::store::MemorySecretStore>();
  viewer::signin::HLVAccountPassword::setStoreForTests(gAccount);
  const auto& prefs = viewer::HLVUserPrefManager::shared();
  std::filesystem::create_directories(std::filesystem::path(prefs.userPrefPlist()).parent_path());
  prefs.setViewerToken(std::string("earlier-token"));
}

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 64 * 1024)
    return 0;
  setUpOnce();
  const bool transferred = (data[0] & 1) != 0;
  const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);

  if (data[0] & 4) {
    const auto cut = body.find('\n');
    const std::string own = body.substr(0, cut);
    const std::string latest = cut == std::string::npos ? std::string() : body.substr(cut + 1);
    using viewer::statusbar::VersionOrder;
    const auto order = viewer::statusbar::compareVersions(own, latest);
    const auto self = viewer::statusbar::compareVersions(own, own);
    if (self == VersionOrder::older)
      std::abort();
    if (order == VersionOrder::older &&
        viewer::statusbar::compareVersions(latest, own) == VersionOrder::older)
      std::abort();  // each older than the other
    return 0;
  }
  if (data[0] & 2) {
    std::optional<viewer::HLVJSONGenericResponse> answer;
    if (auto parsed = viewer::json::parse(body, viewer::json::TopLevel::Any); parsed.value)
      answer = viewer::HLVJSONGenericResponse::fromJson(*parsed.value);
    const auto route = viewer::signin::routeTokenAnswer(
        transferred, answer, answer ? answer->errors : std::nullopt);
    using Kind = viewer::signin::TokenRoute::Kind;
    if (route.kind == Kind::token &&
        (route.token.empty() || route.token == "." || route.token == ".."))
      std::abort();
    if (route.kind == Kind::message && route.key.empty())
      std::abort();
    return 0;
  }

  // What the web client hands the sign-in for this body.
  const auto envelope = viewer::HLVStringCoder().decodeJSPResponse(body);
  const bool success = transferred && envelope && envelope->code && *envelope->code == 200;

  const std::string userFile = viewer::HLVUserPrefManager::shared().userPrefPlist();
  const std::string viewerFile = viewer::HLVViewerPrefManager::shared().viewerPrefPlist();
  const std::string userBefore = contents(userFile);
  const std::string viewerBefore = contents(viewerFile);
  const auto secretBefore = gAccount->peek("fuzz@halvane.test");

  auto screen = std::make_shared<Screen>();
  viewer::signin::complete(screen, " fuzz@halvane.test ", std::string("pw"), success, envelope);
  if (screen->succeeded + screen->failed != 1)
    std::abort();  // exactly one callback
  if (screen->failed && (contents(userFile) != userBefore || contents(viewerFile) != viewerBefore ||
                         gAccount->peek("fuzz@halvane.test") != secretBefore))
    std::abort();  // a failure stored something
  return 0;
}
