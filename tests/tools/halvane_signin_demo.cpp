// The demo's first step: signs in to a local fake back end the way the main program does
// and prints each call as the back end recorded it, secrets masked, with its outcome.
//
//   halvane-signin-demo --record <file the back end records requests in>
//
// The back end is found through the usual settings (HALVANE_ORIGIN_JSP, HALVANE_CA_FILE);
// the tokens are stored in the user preferences under HALVANE_ROOT.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "viewer/core/HLVEncrypt.h"
#include "viewer/core/HLVUserPrefManager.h"
#include "viewer/hostdirectory/HLVHostGroup.h"
#include "viewer/webservice/HLVJSPManager.h"
#include "viewer/webservice/HLVSignInRecords.h"
#include "viewer/webservice/JSONSerializable.h"

namespace {

constexpr const char* kUser = "demo@halvane.test";
constexpr const char* kPassword = "Demo pass+word=1";
constexpr const char* kMachine = "0a:1b:2c:3d:4e:5f";

// Names whose values are secrets, in bodies and queries alike.
const std::set<std::string> kSecretNames = {
    "username", "password", "token", "passcode", "app_password", "access_token", "trust_token"};

// Keeps the length and hides the text: a 19-character token prints as "<19 bytes masked>". An
// empty value stays empty, so the output still tells a blank secret from one that was sent.
std::string mask(const std::string& value) {
  return value.empty() ? value : "<" + std::to_string(value.size()) + " bytes masked>";
}

// "a=1&b=2" with the values of secret names masked (still percent-encoded otherwise).
std::string maskPairs(const std::string& text) {
  std::string out;
  std::stringstream in(text);
  for (std::string pair; std::getline(in, pair, '&');) {
    if (!out.empty())
      out += "&";
    // The first '=' splits the pair, so later ones stay in the value. The size shown is that of
    // the encoded text: "token=a%3Db" becomes "token=<5 bytes masked>".
    const auto eq = pair.find('=');
    // Without '=' eq is npos and name is the whole pair; the npos test below then keeps eq + 1
    // from wrapping to 0.
    const std::string name = pair.substr(0, eq);
    if (eq != std::string::npos && kSecretNames.count(name))
      out += name + "=" + mask(pair.substr(eq + 1));
    else
      out += pair;
  }
  return out;
}

// The record holds one JSON object per line and index counts from 0. Earlier lines are skipped
// unparsed, so only the wanted one has to be valid JSON.
void printRecorded(const std::string& recordFile, std::size_t index) {
  std::ifstream in(recordFile);
  std::string line;
  for (std::size_t i = 0; std::getline(in, line); ++i) {
    if (i != index)
      continue;
    // The false turns exceptions off: a malformed line yields a discarded value, which is_object()
    // rejects, so it is reported instead of ending the demo.
    const auto r = nlohmann::json::parse(line, nullptr, false);
    if (!r.is_object() || !r.contains("method")) {
      std::cout << "  (not recorded as a request)\n";
      return;
    }
    std::string target = r["target"];
    // Only the text after '?' consists of pairs; the path before it is printed as received.
    if (const auto q = target.find('?'); q != std::string::npos)
      target = target.substr(0, q + 1) + maskPairs(target.substr(q + 1));
    std::cout << "  back end received: " << r["method"].get<std::string>() << " " << target << "\n";
    for (const auto& h : r["headers"]) {
      const std::string header = h;
      // rfind with position 0 can match only at the start, which makes this a case-sensitive
      // prefix test. Other headers are left out of the output.
      if (header.rfind("User-Agent:", 0) == 0 || header.rfind("Content-Type:", 0) == 0)
        std::cout << "    " << header << "\n";
    }
    const std::string body = r["body"];
    if (!body.empty())
      std::cout << "    body: " << maskPairs(body) << "\n";
    return;
  }
  std::cout << "  (no request recorded)\n";
}

// The back end writes its record before it answers; give the file a moment to show it.
void waitForRecords(const std::string& recordFile, std::size_t count) {
  // 500 rounds of 10 ms give up after about five seconds. Running out is not reported here;
  // printRecorded then finds no such line and says so.
  for (int spin = 0; spin < 500; ++spin) {
    // Reopened in each round, so the count starts again from the first line.
    std::ifstream in(recordFile);
    std::size_t lines = 0;
    for (std::string line; std::getline(in, line);)
      ++lines;
    if (lines >= count)
      return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string recordFile;
  // The bound leaves room for a value after the option: a trailing "--record" is not taken and
  // leads to the usage text. If the option is repeated, the last value wins.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--record")
      recordFile = argv[i + 1];
  }
  if (recordFile.empty()) {
    std::cerr << "usage: halvane-signin-demo --record <back end record file>\n";
    return 2;
  }
  using namespace viewer;
  auto& prefs = HLVUserPrefManager::shared();
  // Done before the first setter runs, since a fresh root may not have the folder yet; an existing
  // one is left as it is.
  std::filesystem::create_directories(std::filesystem::path(prefs.userPrefPlist()).parent_path());
  prefs.setMachineId(std::string(kMachine));
  // A version already stored is kept; only a missing one is filled in.
  if (!prefs.halvaneVersion())
    prefs.setHalvaneVersion(std::string("demo"));

  // 1. Sign in with encrypted credentials.
  const auto user = HLVEncrypt().encrypt(kUser);
  const auto password = HLVEncrypt().encrypt(kPassword);
  // Both results are dereferenced below, so one failure ends the run before anything is sent.
  if (!user || !password) {
    std::cerr << "credential encryption failed\n";
    return 1;
  }
  HLVLoginRequest login;
  login.username = *user;
  login.password = *password;
  login.verify_2fa = 0;
  login.id = kMachine;
  login.os = "MACOSX14.2";
  login.device_name = "Demo Mac";

  std::cout << "validateLogin as " << kUser << " (credentials encrypted)\n";
  // The answer arrives in a callback, and the promise carries it back to main. The lambda captures
  // by reference, so main has to stay in get() until the value is set; there is no time limit on
  // that wait.
  std::promise<std::optional<HLVResponse>> signedIn;
  HLVJSPManager::makeServiceCall<HLVLoginRequest, std::string>(
      HLVHostType::jspApi, APIEndPoints::JSP::validate_login, std::nullopt, login, std::nullopt,
      HLVHTTPMethod::post, false, false, HLVNilValue,
      [&](bool ok, const std::optional<HLVResponse>& r, const std::optional<HLVErrorList>& e) {
        std::cout << "  outcome: success=" << ok << " accepted=" << accepted(r)
                  << " status=" << (r && r->status ? *r->status : "-")
                  << " code=" << (r && r->code ? std::to_string(*r->code) : "-")
                  << " first error=" << firstErrorText(e).value_or("-") << "\n";
        // Set last, so the outcome is printed before main goes on to the recorded request.
        signedIn.set_value(r);
      },
      nullptr, nullptr);
  const auto envelope = signedIn.get_future().get();
  // Records are counted from the top of the file: one line is awaited, then index 0 is printed.
  // The file must therefore hold nothing from an earlier run.
  waitForRecords(recordFile, 1);
  printRecorded(recordFile, 0);
  // Acceptance alone is not enough, as the message is dereferenced next.
  if (!accepted(envelope) || !envelope->message) {
    std::cout << "sign-in refused\n";
    return 1;
  }
  const auto answer = HLVLoginResponse::read(*envelope->message);
  // Without a token the run ends here, before the stored preferences are touched.
  if (!answer || !answer->access_token) {
    std::cout << "sign-in answer without a token\n";
    return 1;
  }
  // Must come before the second step, which takes token and topic from the preferences and not
  // from this answer.
  prefs.setViewerToken(answer->access_token);
  prefs.setProxyTopic(answer->proxy_topic);
  std::cout << "  stored: viewerToken " << mask(*answer->access_token) << ", proxyTopic "
            << answer->proxy_topic.value_or("-") << ", broker "
            << answer->broker_server.value_or("-") << ", user " << answer->first_name.value_or("")
            << " " << answer->last_name.value_or("") << "\n";

  // 2. Fetch the groups with the stored token.
  HLVHostGroupRequest groupsRequest;
  groupsRequest.token = prefs.viewerToken();
  groupsRequest.proxy_topic = prefs.proxyTopic();
  std::cout << "group_details\n";
  std::promise<void> fetched;
  bool groupsOk = false;
  // This request travels in the query, so the body argument is nil and the fields become query
  // items. If the conversion to JSON fails, an empty object takes its place. The answer is wanted
  // as typed groups, and the callback sits one position later than in the sign-in call.
  HLVJSPManager::makeServiceCall<std::string, std::vector<HLVHostGroup>>(
      HLVHostType::jspApi, APIEndPoints::JSP::group_details, std::nullopt, HLVNilValue,
      HLVWebservice::queryItems(toJSON(groupsRequest).value_or(nlohmann::json::object())),
      HLVHTTPMethod::get, false, false, std::vector<HLVHostGroup>{}, nullptr,
      [&](bool ok, const std::optional<HLVJSONReponse<std::vector<HLVHostGroup>>>& r,
          const std::optional<HLVErrorList>& e) {
        // Written before set_value() and read by main only after get(), so the promise orders the
        // two accesses even when the callback runs on another thread.
        groupsOk = accepted(r);
        std::cout << "  outcome: success=" << ok << " accepted=" << groupsOk
                  << " first error=" << firstErrorText(e).value_or("-") << "\n";
        if (r && r->message) {
          std::cout << "  groups:";
          for (const auto& g : *r->message)
            std::cout << " \"" << g.team_name.value_or("?") << "\"";
          std::cout << "\n";
        }
        fetched.set_value();
      },
      nullptr);
  fetched.get_future().get();
  // The second request is line index 1, so two lines have to be present first.
  waitForRecords(recordFile, 2);
  printRecorded(recordFile, 1);
  // Sign-in failures have already returned 1, so only the group call is left to decide the status.
  return groupsOk ? 0 : 1;
}
