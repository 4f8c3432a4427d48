#pragma once
// Test doubles and a fixture for the message-loop tests: the session is set up by the real
// connection manager against the fake host over loopback, the loop runs on the manager's
// "startDecodeThread", and the host's messages come from the fake host's builders. The
// video side, the session features and the outside services are recorders.
//
// The fake host comes first: its member "emit" must be seen before Qt's keyword macro.
#include "tests/peers/fakehost/FakeHost.h"
#include "tests/peers/fakehost/HostMessages.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QWidget>

#include <algorithm>
#include <map>

#include "platform/http/Client.h"
#include "platform/system/Workspace.h"
#include "session/engine/connection/HLVConnectionManagerTestSupport.h"
#include "session/engine/protocol/HLVMessageLoop.h"
#include "session/engine/protocol/HLVMessageQueue.h"
#include "session/engine/protocol/HLVVideoFrameReader.h"
#include "session/engine/transport/HLVSecSocketReader.h"
#include "session/engine/transport/HLVWSSViewerConnectionMaker.h"
#include "session/engine/util/HLVHelper.h"
#include "tests/support/TestNet.h"

namespace session::test {

using halvane::test::FakeHost;
using halvane::test::FakeHostScript;
using halvane::test::HostMessage;
using Bytes = std::vector<std::uint8_t>;
namespace hostmsg = halvane::test::hostmsg;

// Waits in these tests are on conditions; this only ends one that never comes, far beyond
// what any machine under load needs.
inline constexpr std::chrono::milliseconds kBackstop{std::chrono::minutes(5)};
inline constexpr std::int64_t kBackstopMs = kBackstop.count();

inline std::uint32_t le32At(const std::uint8_t* b) {
  return b[0] | (b[1] << 8) | (b[2] << 16) | (std::uint32_t{b[3]} << 24);
}
inline std::uint32_t be32At(const std::uint8_t* b) {
  return (std::uint32_t{b[0]} << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
}

// Reads each frame whole, as the decoder would, and records it.
class RecordingVideoReader : public HLVVideoFrameReader {
 public:
  struct Frame {
    std::uint8_t type = 0;
    bool legacy = false;
    std::uint32_t packets = 0;
    Bytes body;
  };

  bool readVideoFrame(HLVSocketReader& reader, std::uint8_t type) override {
    std::uint8_t header[48];
    if (reader.readExact(header, 48, true) != 48) {
      record("readFailed");
      return false;
    }
    const std::uint32_t length = type == 63 ? be32At(header + 4) : le32At(header + 4);
    Frame f{type, false, le32At(header), readBody(reader, length)};
    {
      std::lock_guard lock(mutex_);
      frames_.push_back(std::move(f));
    }
    return answer;
  }
  bool readsLegacyFrames() const override { return legacy; }
  bool readLegacyVideoFrame(HLVSocketReader& reader) override {
    std::uint8_t header[144];
    if (reader.readExact(header, 144, true) != 144)
      return false;
    Frame f{64, true, le32At(header + 92), readBody(reader, le32At(header + 136))};
    std::lock_guard lock(mutex_);
    frames_.push_back(std::move(f));
    return true;
  }
  void messageLoopStarted(std::stop_token) override { record("loopStarted"); }
  void finishFrames() override { record("finishFrames"); }
  void messageLoopEnded(bool stopped) override {
    record(stopped ? "loopEnded:stopped" : "loopEnded");
  }
  void freeConvertedFrameBuffer() override { record("freeBuffer"); }
  void resolutionChanged() override { record("resolutionChanged"); }
  void flushAndRemoveImage() override { record("flush"); }

  std::vector<Frame> frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::atomic<bool> legacy{false};
  std::atomic<bool> answer{true};

 private:
  static Bytes readBody(HLVSocketReader& reader, std::uint32_t length) {
    Bytes body(length);
    std::size_t got = 0;
    while (got < length) {
      const auto r =
          reader.readExact(body.data() + got, static_cast<std::int32_t>(length - got), false);
      if (r <= 0)
        break;
      got += static_cast<std::size_t>(r);
    }
    body.resize(got);
    return body;
  }
  void record(std::string what) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(what));
  }
  mutable std::mutex mutex_;
  std::vector<Frame> frames_;
  std::vector<std::string> calls_;
};

// The session features as a recorder of short texts, with scripted answers.
class LoopFeatures : public HLVFeatureServices {
 public:
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  bool called(const std::string& text) const {
    const auto all = calls();
    return std::find(all.begin(), all.end(), text) != all.end();
  }
  int count(const std::string& text) const {
    const auto all = calls();
    return static_cast<int>(std::count(all.begin(), all.end(), text));
  }
  // The calls that begin with prefix, in order.
  std::vector<std::string> callsStartingWith(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& c : calls()) {
      if (c.rfind(prefix, 0) == 0)
        out.push_back(c);
    }
    return out;
  }
  // The calls after the first n.
  std::vector<std::string> since(std::size_t n) const {
    const auto all = calls();
    return std::vector<std::string>(
        all.begin() + static_cast<std::ptrdiff_t>(std::min(n, all.size())), all.end());
  }
  std::vector<std::uint8_t> pasteboardData() const {
    std::lock_guard lock(mutex_);
    return pasteboard_;
  }

  static std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (std::size_t i = 0; i < v.size(); ++i)
      s += (i ? "," : "") + v[i];
    return s;
  }

  void hideTyping() override { record("hideTyping"); }
  void showTyping() override { record("showTyping"); }
  void openChatWindowMessageGotFromHost() override { record("openChat"); }
  void rootUserCallback(bool root) override { record("root:" + std::to_string(root)); }
  bool updatePasteboardWithData(const std::vector<std::uint8_t>& data,
                                std::uint32_t type) override {
    {
      std::lock_guard lock(mutex_);
      pasteboard_ = data;
    }
    record("pasteboard:" + std::to_string(type));
    return pasteboardAccepts;
  }
  bool IsCopiedFileInsertedViaTV(const std::string& paths) const override {
    return paths.rfind("/tmp/.", 0) == 0;
  }
  void clearGeneralPasteboard() override { record("clearPasteboard"); }
  void addObjectsToPasteBoardFilestoBePasted(const std::vector<std::string>& paths) override {
    record("filesToPaste:" + joined(paths));
  }
  void InsertCustomDataIntoPasteboard() override { record("insertCustomData"); }
  void launchFileTransferCopyPaste() override { record("copyPaste"); }
  void closeHealthCheckWindow() override { record("closeHealthCheckWindow"); }
  void ClearCustomDataFromPasteBoard() override { record("clearCustomData"); }
  void resetScreenViewBaseOrigin() override { record("resetBaseOrigin"); }

  // Monitor layouts.
  void setIsMonitorSwitchedFromMultipleMonitorSupport(bool v) override {
    record("switchedFromMultiMonitor:" + std::to_string(v));
  }
  void changeMonitorSelection() override { record("changeMonitorSelection"); }
  void changeMenu() override { record("changeMenu"); }
  void addSubMenuFor() override { record("addSubMenuFor"); }
  void addSubMenuForMonitors() override { record("addSubMenuForMonitors"); }
  void changeMonitorIcon() override { record("changeMonitorIcon"); }
  void changeVieweForSideBar() override { record("changeVieweForSideBar"); }
  void setScreenViewBaseOrigin(double x, double y) override {
    record("baseOrigin:" + std::to_string(int(x)) + "," + std::to_string(int(y)));
  }
  void setScreenNumber(int screen) override { record("screenNumber:" + std::to_string(screen)); }
  void closeAllWindowAndRemoveFromSuperView() override { record("closeAllWindows"); }
  void relaseAllWindowList() override { record("releaseWindows"); }
  void setHostDimensionIntoStructNew(const std::string& text) override {
    record("dimensionsNew:" + text);
  }
  void setHostMonitorIntoStruct(int monitors, bool extended, bool split) override {
    record("monitors:" + std::to_string(monitors) + "|" + std::to_string(extended) + "|" +
           std::to_string(split));
  }
  void setExtendedSize(std::int64_t w, std::int64_t h) override {
    record("extendedSize:" + std::to_string(w) + "x" + std::to_string(h));
  }
  void setMultiMonitorNumberOfMonitors(int n) override {
    record("multiMonitorCount:" + std::to_string(n));
  }
  void setResolutionArray(const std::vector<std::string>& f) override {
    record("resolutionArray:" + joined(f));
  }
  void setDimensionArray(const std::vector<std::string>& f) override {
    record("dimensionArray:" + joined(f));
  }
  void updateResolutionsOfsplitWindows(const std::vector<std::string>& f) override {
    record("splitResolutions:" + joined(f));
  }
  std::optional<HLVPrimaryWindowInfo> parseScreenInfoFromViewerAndReturnPrimaryWindowInfo(
      const std::vector<std::string>& f) override {
    record("parseScreenInfo:" + joined(f));
    return primary;
  }
  void showAllWindowOnSuperView() override { record("showAllWindows"); }
  void resetScreenResolutionArrays(const std::vector<std::string>& one) override {
    record("screenResolutions:" + joined(one));
  }
  bool shouldReadSavedCoordinatesForMonitor(int monitor) const override {
    return savedRect && monitor == 1;
  }
  HLVRect getRectForMonitor(int) const override { return savedRect.value_or(HLVRect{}); }

  std::atomic<bool> pasteboardAccepts{true};
  std::optional<HLVPrimaryWindowInfo> primary;
  std::optional<HLVRect> savedRect;

 private:
  void record(std::string text) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(text));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<std::uint8_t> pasteboard_;
};

// Answers every request with an empty JSON object and keeps each URL and body asked for
// ("url|body").
class RecordingHttpClient : public platform::http::Client {
 public:
  platform::http::Response perform(const platform::http::Request& request) override {
    {
      std::lock_guard lock(mutex_);
      urls_.push_back(request.url + "|" + request.body);
    }
    platform::http::Response r;
    r.ok = true;
    r.status = 200;
    r.body = "{}";
    return r;
  }
  void performAsync(const platform::http::Request& request,
                    std::function<void(platform::http::Response)> done) override {
    done(perform(request));
  }
  std::vector<std::string> urls() const {
    std::lock_guard lock(mutex_);
    return urls_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> urls_;
};

class RecordingPresenter : public HLVNoticePresenter {
 public:
  void runAlert(const std::string&, const std::string&) override {}
  void removeDeliveredBanner() override {}
  void deliverBanner(const std::string&, const std::string& text) override {
    std::lock_guard lock(mutex);
    banners.push_back(text);
  }
  std::mutex mutex;
  std::vector<std::string> banners;
};

inline std::shared_ptr<HLVSocketReader> connectTo(const std::string& address, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::make_shared<HLVSecSocketReader>(fd);
}

// A session whose set-up ran against the fake host; the loop reads what the host sends.
class LoopFixture : public ManagerFixture {
 protected:
  // The host's fixed port on a loopback address of each test program's own, so that the
  // programs can run side by side.
  explicit LoopFixture(std::string hostAddress = halvane::test::testLoopback(112))
      : hostAddress_(std::move(hostAddress)) {}
  static constexpr int kHostPort = 5970;
  const std::string hostAddress_;

  void SetUp() override {
    ManagerFixture::SetUp();
    HLVFeatureServices::setShared(loopFeatures);
    HLVMessageQueue::resetForTests();
    HLVViewerConnectionManager::setReconnectCount(0);
    platform::http::Client::setShared(http);
    platform::system::Workspace::setShared(workspace);
    HLVHelper::setNoticePresenter(presenter);
    auto& s = state();
    s.setConnectedHostName("Studio");
    s.setUserName("ana");
    s.setSessionType("2");
    s.setOsOfHost("2");
    s.setVersionOfHost("7.6.25");
    s.setV_hostKey("secret");
    s.setBestProxy("relay7.example");
    manager->setConnectedHostDesc("Studio Mac");
  }

  void TearDown() override {
    if (manager) {
      mainQueue->runPending();
      finishManager();
    }
    host.reset();
    loop.reset();
    HLVMessageQueue::resetForTests();
    HLVHelper::setNoticePresenter(nullptr);
    HLVHelper::resetForTests();
    platform::system::Workspace::setShared(nullptr);
    platform::http::Client::setShared(nullptr);
    ManagerFixture::TearDown();
  }

  // The set-up against a fake host with this script on the LAN; returns once the loop
  // runs.
  void startSession(FakeHostScript script = {}) {
    HLVWSSoundConnectionMaker::sharedHLVWSSoundConnectionMaker().setConnectionType(100);
    host = std::make_unique<FakeHost>(std::move(script));
    ASSERT_TRUE(host->listen(hostAddress_, kHostPort)) << host->error();
    runSetUp(connectTo(hostAddress_, kHostPort));
  }

  // The loop installed, then the set-up on this link; returns once the loop runs.
  void runSetUp(std::shared_ptr<HLVSocketReader> link) {
    ASSERT_TRUE(link);
    HLVSessionThreadBodies bodies;
    hooks.videoFrameReader = video;
    hooks.appendDataInPlayer = [this](Bytes data, std::array<std::uint8_t, 8> header) {
      std::lock_guard lock(hookMutex);
      sounds.emplace_back(std::move(data), header);
    };
    hooks.flushaudioData = [this] { ++audioFlushes; };
    hooks.setBlankHostScreen = [this](int s) {
      std::lock_guard lock(hookMutex);
      blankStates.push_back(s);
    };
    loop = installMessageLoop(*manager, bodies, hooks);
    manager->setSessionThreadBodies(bodies);
    manager->setReadNWriter(std::move(link));
    ASSERT_TRUE(onConnectionThread([this] { return manager->doConnectionEstablishmentProcess(); }));
    ASSERT_TRUE(waitFor([this] { return video->calls().size() > 0; })) << "the loop did not start";
  }

  // Waits, serving the main queue, until pred holds. No time limit: a loaded machine may
  // take long for anything; only kBackstop turns a hang into a failure.
  bool waitFor(const std::function<bool()>& pred) {
    const auto end = std::chrono::steady_clock::now() + kBackstop;
    while (std::chrono::steady_clock::now() < end) {
      mainQueue->runPendingFor(1);
      if (pred())
        return true;
    }
    mainQueue->runPending();
    return pred();
  }
  // Waits until the loop (or another thread under test) sleeps on the virtual clock.
  void waitForSleeper() { ASSERT_TRUE(clock->waitForSleepers(1, static_cast<int>(kBackstopMs))); }

  void send(const HostMessage& message) { ASSERT_TRUE(host->sendMessage(0, message)); }

  // The loop ended on its own: it said so, the reconnection view ran on the main thread,
  // and the reconnection's teardown (on the virtual clock) is let run to its end.
  void expectReconnection() {
    ASSERT_TRUE(waitFor([&] {
      return !posted("ViewerDisConnected").empty() &&
             loopFeatures->called("closeHealthCheckWindow");
    })) << "no reconnection started";
    drainReconnectionWork();
    EXPECT_EQ(delegate.reconnectionStarts, 1);
  }

  // Sends a marker and waits until the loop has handled it, and with it everything the
  // host sent before; then runs what the loop queued on the main thread.
  void sync() {
    const std::string id = "sync-" + std::to_string(++syncs);
    send(hostmsg::webImageId(id));
    ASSERT_TRUE(waitFor([&] { return manager->uniquieIDForWeb() == id; }))
        << "the loop did not reach marker " << id;
    mainQueue->runPending();
  }

  // Everything the three logs hold.
  static std::string wholeLog() {
    HLVLogger::flushAll();
    std::string all;
    for (HLVLogger* log :
         {&HLVLogger::instance(), &HLVLogger::instanceHost(), &HLVLogger::instanceViewer()}) {
      all += halvane::test::readFile(log->logFilePath());
    }
    return all;
  }

  // The bytes the viewer sent after the set-up.
  Bytes sessionBytes() const { return host->connections().at(0).sessionBytes; }

  std::shared_ptr<LoopFeatures> loopFeatures = std::make_shared<LoopFeatures>();
  std::shared_ptr<RecordingVideoReader> video = std::make_shared<RecordingVideoReader>();
  std::shared_ptr<RecordingHttpClient> http = std::make_shared<RecordingHttpClient>();
  std::shared_ptr<platform::system::RecordingWorkspace> workspace =
      std::make_shared<platform::system::RecordingWorkspace>();
  std::shared_ptr<RecordingPresenter> presenter = std::make_shared<RecordingPresenter>();
  HLVMessageLoopHooks hooks;
  std::shared_ptr<HLVMessageLoop> loop;
  std::unique_ptr<FakeHost> host;
  std::mutex hookMutex;
  std::vector<std::pair<Bytes, std::array<std::uint8_t, 8>>> sounds;
  std::vector<int> blankStates;
  std::atomic<int> audioFlushes{0};
  int syncs = 0;
};

}  // namespace session::test
