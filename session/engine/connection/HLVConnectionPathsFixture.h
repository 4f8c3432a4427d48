#pragma once
// The fixture of the connection-path tests: the manager with its recorders (the shared
// manager fixture), a session to a host of the viewer's own account, the loopback peers
// (broker, relay proxy, fake host, HTTP proxy) and a driver that lets virtual time pass
// while a path waits.
// The fake host comes first: its member "emit" must be seen before Qt's keyword macro.
#include "tests/peers/fakehost/FakeHost.h"
#include "tests/peers/fakehost/PeerPrograms.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "session/engine/connection/HLVConnectionManagerTestSupport.h"
#include "session/engine/connection/HLVConnectionTestPeers.h"
#include "session/engine/connection/HLVViewerWebSockBroker.h"
#include "session/engine/transport/HLVRelaySettings.h"
#include "session/engine/transport/HLVWSSViewerConnectionMaker.h"
#include "session/engine/util/HLVUserPrefManager.h"
#include "tests/support/TestNet.h"

namespace session::test {

using halvane::test::FakeHost;
using halvane::test::FakeHostScript;
using halvane::test::HostStep;
using halvane::test::RelayProxyPeer;
using session::testing::ClockedThread;
using session::testing::ScriptedBroker;

// Addresses of this test program's own (a fixed port needs an address of its own).
inline const std::string kLanHostAddress = halvane::test::testLoopback(207);
inline const std::string kListRelayAddress = halvane::test::testLoopback(209);
inline const std::string kDeadRelayAddress = halvane::test::testLoopback(210);
inline constexpr const char* kHostPublicAddress = "198.51.100.20";

// A certificate for a loopback address, signed by the test CA (made once per program).
inline std::pair<std::string, std::string> loopbackCertificate(const std::string& address) {
  const auto& ca = halvane::test::testCa();
  const std::string base = ca.dir + "/loopback-" + address;
  const std::string key = base + ".key", cert = base + ".pem";
  if (!std::filesystem::exists(cert)) {
    halvane::test::writeFile(base + ".ext",
                             "subjectAltName=IP:" + address +
                                 "\nbasicConstraints=critical,CA:FALSE\n"
                                 "keyUsage=critical,digitalSignature,keyEncipherment\n"
                                 "extendedKeyUsage=serverAuth\n");
    const std::string command =
        "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out '" + key +
        "' 2>/dev/null && openssl req -new -key '" + key + "' -subj '/CN=" + address + "' -out '" +
        base + ".csr' 2>/dev/null && openssl x509 -req -in '" + base + ".csr' -CA '" + ca.caFile +
        "' -CAkey '" + ca.dir + "/ca.key' -CAcreateserial -days 30 " + "-sha256 -extfile '" + base +
        ".ext' -out '" + cert + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0)
      return {};
  }
  return {cert, key};
}

// The scripted relay proxy on port 443 of a loopback address, where a proxy-list entry
// naming that address leads. Needs the right to bind that port; started() says.
class ListRelay {
 public:
  ListRelay(const std::string& address, const std::string& scriptJson) {
    const auto [cert, key] = loopbackCertificate(address);
    if (cert.empty())
      return;
    scriptPath_ = dir_.path() + "/script.json";
    logPath_ = dir_.path() + "/log.jsonl";
    halvane::test::writeFile(scriptPath_, scriptJson);
    halvane::test::writeFile(logPath_, "");
    peer_ = std::make_unique<halvane::test::PeerProcess>(std::vector<std::string>{
        halvane::test::kPython,
        halvane::test::sourceDir() +
            "/session/engine/connection/HLVConnectionPaths_relay_fixture.py",
        "443", "--cert", cert, "--key", key, "--script", scriptPath_, "--log", logPath_,
        "--authorization", HLVRelaySettings::relayAuthorization(), "--host", address});
    if (peer_->port() <= 0)
      return;
    session::testing::waitUntil([&] {
      const std::string out = peer_->output();
      const auto at = out.find("HOSTPORT ");
      if (at == std::string::npos || out.find('\n', at) == std::string::npos)
        return false;
      hostPort_ = std::atoi(out.c_str() + at + 9);
      return true;
    });
  }
  bool started() const { return peer_ && peer_->port() == 443 && hostPort_ > 0; }
  int hostPort() const { return hostPort_; }
  std::vector<nlohmann::json> log(const std::string& event = {}) const {
    std::vector<nlohmann::json> out;
    std::ifstream in(logPath_);
    for (std::string line; std::getline(in, line);) {
      auto value = nlohmann::json::parse(line, nullptr, false);
      if (!value.is_discarded() && (event.empty() || value.value("event", "") == event)) {
        out.push_back(std::move(value));
      }
    }
    return out;
  }

 private:
  halvane::test::TempDir dir_;
  std::string scriptPath_, logPath_;
  std::unique_ptr<halvane::test::PeerProcess> peer_;
  int hostPort_ = 0;
};

inline std::vector<nlohmann::json> logEvents(const std::vector<nlohmann::json>& log,
                                             const std::string& event) {
  std::vector<nlohmann::json> out;
  for (const auto& e : log) {
    if (e.value("event", "") == event)
      out.push_back(e);
  }
  return out;
}

inline std::string queryValue(const nlohmann::json& request, const std::string& name) {
  for (const auto& pair : request["query"]) {
    if (pair[0] == name)
      return pair[1];
  }
  return "<none>";
}

class PathsFixture : public ManagerFixture {
 protected:
  using Clock = platform::dispatch::Clock;

  void SetUp() override {
    ManagerFixture::SetUp();
    countingClock = std::make_shared<session::testing::CountingClock>(clock);
    Clock::setShared(countingClock);
    ASSERT_TRUE(halvane::test::testCa().ok);
    auto& s = state();
    s.setConnectedHostName("Studio");
    s.setUserName("ana");
    s.setSessionType("2");
    s.setOsOfHost("2");
    s.setVersionOfHost("7.6.25");
    s.setHostOSVersion("10.15");
    s.setV_hostKey("secret");
    s.setConnectedHostMachineId("M-1");
    s.setProxyTopic("ana@example.com");
    s.setOwnerTopicId("ana@example.com");
    s.setViewerToken("tok+secret/1");
    s.setIpAddressOfHost(kLanHostAddress);
    manager->setConnectedHostDesc("Studio");
    manager->setLoggedInUseName("ana");
    prefs().setExternalIp(kHostPublicAddress);
    prefs().setEnablingLANCheckBoxState(0);
    prefs().setProxyTopic("ana@example.com");
    HLVUserPrefManager::sharedHLVUserPrefManager().viewerPref().setUniqueID("VIEWER-1");
  }

  void TearDown() override {
    stopListener();
    if (manager)
      finishManager();
    {
      ClockedThread reset(*clock, [] { HLVWSSViewerConnectionMaker::resetForTests(); });
      reset.finish();
    }
    ManagerFixture::TearDown();
  }

  void stopListener() {
    ClockedThread reset(*clock, [] { HLVViewerWebSockBroker::resetForTests(); });
    reset.finish();
  }

  static HLVUserPrefManager::Pref prefs() {
    return HLVUserPrefManager::sharedHLVUserPrefManager().hostPref();
  }

  // Runs a path on a thread of its own until it returns, serving the main queue and
  // letting one virtual second pass whenever that is all that is left to happen (see
  // QuietClockDriver): the peers have answered what they will answer by then, however
  // slow the machine. Returns the sum of the path thread's own waits.
  Clock::Duration runPath(const std::function<void()>& path) {
    std::atomic<bool> done{false};
    std::atomic<std::thread::id> pathThread{};
    std::thread worker([&] {
      pathThread = std::this_thread::get_id();
      path();
      done = true;
    });
    serveUntil([&] { return done.load(); });
    worker.join();
    mainQueue->runPending();
    return countingClock->sleptBy(pathThread.load());
  }

  // Runs the path the starters put on the manager's own thread, until the delegate was
  // asked to end the application `terminations` times.
  void runStartedPathUntilTerminated(int terminations) {
    serveUntil([&] { return delegate.terminations >= terminations; });
  }

  // Serves the main queue and moves the clock on when nothing else can happen, until
  // done() holds.
  void serveUntil(const std::function<bool()>& done) {
    session::testing::QuietClockDriver driver(*clock);
    while (!done()) {
      mainQueue->runPending();
      if (mainQueue->pending() == 0)
        driver.step();
    }
    mainQueue->runPending();
  }

  std::vector<std::string> postedNames() const {
    std::vector<std::string> names;
    for (const auto& n : center->posted())
      names.push_back(n.name);
    return names;
  }
  // The stop-progress family as (name, id), in order.
  std::vector<std::pair<std::string, std::string>> stopProgressPosts() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& n : center->posted()) {
      if (n.name.rfind("stopProgress", 0) == 0)
        out.emplace_back(n.name, text(n, "id"));
    }
    return out;
  }
  int countLogged(const std::string& prefix) const {
    int n = 0;
    for (const auto& line : viewerLogMessages()) {
      if (line.rfind(prefix, 0) == 0)
        ++n;
    }
    return n;
  }

  halvane::test::ScopedEnv caFile{"HALVANE_CA_FILE", halvane::test::testCa().caFile};
  std::shared_ptr<session::testing::CountingClock> countingClock;
};

}  // namespace session::test
