// Movies and snapshots of the session window through the session menu's commands, on the
// virtual clock: the files as ffprobe and Qt read them, the banners, and what the snapshot
// hands to the upload.
#include <QImage>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/ui/Banner.h"
#include "session/engine/util/HLVUserPrefManager.h"
#include "session/engine/media/HLVContainerWindowLink.h"
#include "session/engine/state/HLVSessionWindow.h"
#include "session/features/chat/CollabTestSupport.h"
#include "session/features/recording/HLVRecording.h"

namespace session::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

nlohmann::json probe(const std::string& path) {
  const std::string command = "ffprobe -v error -count_frames -show_format -show_streams -of json '" +
                              path + "'";
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
      out.append(buffer, n);
    pclose(p);
  }
  return nlohmann::json::parse(out, nullptr, false);
}

// 1 May 2024, 10:20:30 in the morning (the tests run with TZ=UTC).
const auto kMay1 = std::chrono::system_clock::time_point(std::chrono::seconds(1714558830));

class RecordingTest : public CollabTest {
 protected:
  void SetUp() override {
    CollabTest::SetUp();
    platform::ui::Banner::setShared(banners);
    fs::create_directories(desktop);
    fs::create_directories(documents);
  }
  void TearDown() override {
    if (commands)
      part().waitForBackgroundWork();
    platform::ui::Banner::setShared(nullptr);
    CollabTest::TearDown();
  }
  void begin(const char* os = "2", const char* version = "7.6.25") {
    start(os, version);
    // From here the session's clock reads the morning of 1 May 2024.
    platform::dispatch::Clock::setShared(may1);
    window = state().hlvWindow();
    window->resize(320, 240);
  }
  HLVRecording& part() { return dynamic_cast<HLVRecording&>(commands->recordingPart()); }
  std::vector<std::string> bannerTexts() {
    std::vector<std::string> out;
    for (const auto& b : banners->delivered())
      out.push_back(b.informativeText);
    return out;
  }

  std::string desktop = root.path() + "/desk";
  std::string documents = root.path() + "/docs";
  halvane::test::ScopedEnv desktopEnv{"XDG_DESKTOP_DIR", desktop};
  halvane::test::ScopedEnv documentsEnv{"XDG_DOCUMENTS_DIR", documents};
  std::shared_ptr<platform::ui::RecordingBanner> banners =
      std::make_shared<platform::ui::RecordingBanner>();
  std::shared_ptr<platform::dispatch::VirtualClock> may1 =
      std::make_shared<platform::dispatch::VirtualClock>(kMay1);
  HLVSessionWindow* window = nullptr;


  // Moves the capture clock on by one interval and lets the encoder take the picture.
  void tick(int times = 1) {
    for (int i = 0; i < times; ++i) {
      may1->advance(HLVRecording::kCaptureInterval);
      for (const auto& t : part().tracks())
        ASSERT_TRUE(halvane::test::waitFor([&] { return t->recorder->backlog() == 0; }));
    }
  }
};

TEST_F(RecordingTest, AMovieOfTheWindowAtTheCapturedTimes) {
  begin();
  EXPECT_TRUE(commands->validateAction("startRecording:"));
  EXPECT_FALSE(commands->validateAction("stopRecording:"));
  commands->perform("startRecording:");
  ASSERT_TRUE(part().isRecording());
  EXPECT_TRUE(delegate->startRecording());
  EXPECT_TRUE(manager().isStartRecord());
  EXPECT_FALSE(commands->validateAction("startRecording:"));
  EXPECT_TRUE(commands->validateAction("stopRecording:"));
  // A second start (the engine's, after a reconnection) does not make a second movie.
  commands->startRecording();
  ASSERT_EQ(part().tracks().size(), 1u);
  const QSize first = window->size();  // the window keeps a smallest size of its own
  tick(4);
  window->resize(first.width() + 200, first.height() + 100);  // later pictures are scaled to the first size
  tick(4);
  // While the session reconnects nothing is captured and the movie's clock stands still.
  state().setIsReconnectionStart(true);
  tick(20);
  state().setIsReconnectionStart(false);
  tick(4);
  EXPECT_EQ(part().tracks()[0]->counter, 13);
  EXPECT_EQ(part().tracks()[0]->recorder->dropped(), 0);
  commands->perform("stopRecording:");
  EXPECT_FALSE(delegate->startRecording());
  EXPECT_FALSE(manager().isStartRecord());
  part().waitForBackgroundWork();
  const std::string movie = documents + "/Halvane/Recording_05012024_102030.m4v";
  ASSERT_TRUE(fs::exists(movie));
  const auto info = probe(movie);
  ASSERT_TRUE(info.is_object());
  EXPECT_EQ(info["format"]["tags"]["major_brand"], "qt  ");
  EXPECT_EQ(info["streams"][0]["codec_name"], "h264");
  EXPECT_EQ(info["streams"][0]["width"], (first.width() + 1) & ~1);
  EXPECT_EQ(info["streams"][0]["height"], (first.height() + 1) & ~1);
  EXPECT_EQ(info["streams"][0]["nb_read_frames"], "13");
  // 12 intervals of 0.25 s captured (the reconnection left out), plus the last picture's.
  const double duration = std::stod(info["format"]["duration"].get<std::string>());
  EXPECT_GE(duration, 3.0);
  EXPECT_LE(duration, 3.3);
  EXPECT_EQ(bannerTexts(),
            (std::vector<std::string>{"Recordings are saved in " + documents + "/Halvane"}));
  EXPECT_TRUE(logged("HLVViewer : stop Recording"));
  EXPECT_TRUE(logged(") : start Recording"));
}

// The types of a movie file's top-level boxes, in order.
std::vector<std::string> topLevelBoxes(const std::string& path) {
  std::vector<std::string> boxes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f)
    return boxes;
  unsigned char header[16];
  long at = 0;
  while (std::fseek(f, at, SEEK_SET) == 0 && std::fread(header, 1, 8, f) == 8) {
    std::uint64_t size = (std::uint64_t(header[0]) << 24) | (header[1] << 16) |
                         (header[2] << 8) | header[3];
    if (size == 1 && std::fread(header + 8, 1, 8, f) == 8) {
      size = 0;
      for (int i = 8; i < 16; ++i)
        size = (size << 8) | header[i];
    }
    if (size < 8)
      break;
    boxes.emplace_back(reinterpret_cast<const char*>(header + 4), 4);
    at += static_cast<long>(size);
  }
  std::fclose(f);
  return boxes;
}

// An end that stops nothing itself (the computer going to sleep) still finishes the
// running movie, with its banner, and writes the snapshot on its way, before the process
// would leave.
TEST_F(RecordingTest, TheSessionsEndFinishesTheMovieAndTheSnapshot) {
  begin();
  commands->perform("startRecording:");
  tick(4);
  commands->perform("TakeScreenShot:");
  delegate->userSlept();
  ASSERT_EQ(exitStatus, 15);
  const std::string movie = documents + "/Halvane/Recording_05012024_102030.m4v";
  const auto boxes = topLevelBoxes(movie);
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.back(), "mfra");  // only finishing the movie writes the fragment index
  EXPECT_EQ(probe(movie)["streams"][0]["nb_read_frames"], "5");
  // Four captures later the clock reads one second on.
  EXPECT_TRUE(fs::exists(desktop + "/Halvane 2024-05-01 10.20.31 AM.png"));
  auto texts = bannerTexts();
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "Halvane 2024-05-01 10:20:31 AM.png saved on your desktop successfully",
                       "Recordings are saved in " + documents + "/Halvane"}));
}

// Stop Recording while the session ends from another thread (the broker giving up): the
// movie is finished once, and the user hears one outcome, not "saved" and "could not be
// saved" both.
TEST_F(RecordingTest, AStopRacingTheSessionsEndFinishesTheMovieOnce) {
  begin();
  commands->perform("startRecording:");
  tick(4);
  const auto movie = part().tracks()[0]->recorder;
  std::thread ending(
      [&] { part().sessionWillEnd(std::chrono::steady_clock::now() + std::chrono::seconds(20)); });
  ASSERT_TRUE(halvane::test::waitFor([&] { return movie->finishing(); }));
  commands->perform("stopRecording:");
  ending.join();
  part().waitForBackgroundWork();
  EXPECT_EQ(bannerTexts(),
            (std::vector<std::string>{"Recordings are saved in " + documents + "/Halvane"}));
  EXPECT_EQ(probe(movie->moviePath())["streams"][0]["nb_read_frames"], "5");
}

// An end from another thread that stopped waiting for the files part's step (its time was
// up) leaves that step queued for the main thread; the session's parts may be gone by the
// time it runs, and then it does nothing.
TEST_F(RecordingTest, TheFilesPartsLateEndStepOutlivesNothing) {
  begin();
  std::thread ending([&] { commands->sessionWillEnd(std::chrono::steady_clock::now()); });
  ending.join();
  ASSERT_GT(mainQueue->pending(), 0);
  HLVFeatureServices::setShared(nullptr);
  commands.reset();
  mainQueue->runPending();
}

// A finish asked while another thread is finishing the movie waits for it and answers as it
// does.
TEST_F(RecordingTest, ASecondFinishWaitsForTheFirst) {
  HLVMovieRecorder movie(documents + "/both.m4v");
  QImage picture(1280, 720, QImage::Format_RGB32);
  for (int i = 0; i < 2; ++i) {
    picture.fill(QColor(40 * i, 90, 200));
    ASSERT_TRUE(movie.offer(picture, std::chrono::milliseconds(250 * i)));
  }
  std::future<bool> first =
      std::async(std::launch::async, [&] { return movie.finish(std::chrono::seconds(20)); });
  ASSERT_TRUE(halvane::test::waitFor([&] { return movie.finishing(); }));
  EXPECT_TRUE(movie.finish(std::chrono::seconds(20)));
  EXPECT_TRUE(first.get());
}

TEST_F(RecordingTest, AFolderThatCannotBeWrittenGivesAFailureBanner) {
  begin();
  halvane::test::writeFile(documents + "/Halvane", "a file where the folder should be");
  commands->perform("startRecording:");
  tick(3);
  commands->perform("stopRecording:");
  part().waitForBackgroundWork();
  EXPECT_EQ(bannerTexts(), (std::vector<std::string>{"The recording could not be saved in " +
                                                     documents + "/Halvane"}));
}

TEST_F(RecordingTest, NothingStartsBeforeTheSessionIsUp) {
  begin();
  manager().setIsNeedSessionAlive(false);
  EXPECT_FALSE(commands->validateAction("startRecording:"));
  commands->startRecording();
  EXPECT_FALSE(part().isRecording());
  EXPECT_TRUE(part().tracks().empty());
  // Split mode with no monitor window: recording, but no movie and no banner.
  manager().setIsNeedSessionAlive(true);
  delegate->setSplitScreenSelected(9999);
  commands->startRecording();
  EXPECT_TRUE(part().isRecording());
  EXPECT_TRUE(part().tracks().empty());
  commands->stopRecording();
  part().waitForBackgroundWork();
  EXPECT_TRUE(bannerTexts().empty());
  EXPECT_FALSE(fs::exists(documents + "/Halvane/Recording_05012024_102030.m4v"));
}

TEST_F(RecordingTest, SnapshotsOnTheDesktopWithUniqueNames) {
  begin("1", "7.6.30");
  EXPECT_TRUE(commands->validateAction("TakeScreenShot:"));
  commands->perform("TakeScreenShot:");
  commands->perform("TakeScreenShot:");
  part().waitForBackgroundWork();
  const std::string first = desktop + "/Halvane 2024-05-01 10.20.30 AM.png";
  const std::string second = desktop + "/Halvane 2024-05-01 10.20.30 AM (1).png";
  ASSERT_TRUE(fs::exists(first));
  ASSERT_TRUE(fs::exists(second));
  EXPECT_EQ(QImage(QString::fromStdString(first)).size(), window->size());
  EXPECT_EQ(bannerTexts(),
            (std::vector<std::string>{
                "Halvane 2024-05-01 10:20:30 AM.png saved on your desktop successfully",
                "Halvane 2024-05-01 10:20:30 AM (1).png saved on your desktop successfully"}));
  EXPECT_EQ(state().awsScreenShotPath(), second);
  EXPECT_EQ(state().awsScreenShotNumber(), "2");
  // A Windows host never takes part in the upload.
  EXPECT_TRUE(take().empty());
  EXPECT_TRUE(logged("requestFor131Protocol requested from viewer"));
}

TEST_F(RecordingTest, ColonsAreReplacedInTheFileNameOnly) {
  begin("1", "7.6.30");
  const std::string folder = root.path() + "/with: colon";
  fs::create_directories(folder);
  halvane::test::ScopedEnv desk("XDG_DESKTOP_DIR", folder);
  commands->perform("TakeScreenShot:");
  part().waitForBackgroundWork();
  EXPECT_TRUE(fs::exists(folder + "/Halvane 2024-05-01 10.20.30 AM.png"));
}

TEST_F(RecordingTest, AMacHostIsAskedForTheWebSessionIdFromVersion7625) {
  begin("2", "7.6.25");
  commands->perform("TakeScreenShot:");
  part().waitForBackgroundWork();
  EXPECT_EQ(take(), (Bytes{131}));
  EXPECT_TRUE(logged(") : send kHLVWebImageSortMsg To Host"));
  state().setVersionOfHost("7.6.24");
  commands->perform("TakeScreenShot:");
  part().waitForBackgroundWork();
  EXPECT_TRUE(take().empty());
}

// Monitor windows as the multi-monitor controller reports them; none has a window of its
// own here, so each movie shows the session window.
class Monitor : public HLVContainerWindowLink {
 public:
  Monitor(int n, std::string name) : n_(n), name_(std::move(name)) {}
  HLVScreenResols boundInfo() const override { return {}; }
  int screenNumber() const override { return n_; }
  HLVDualWindowVC* windowUI() const override { return nullptr; }
  std::string deviceName() const override { return name_; }

 private:
  int n_;
  std::string name_;
};

class SplitCommands : public HLVSessionCommands {
 public:
  using HLVSessionCommands::HLVSessionCommands;
  std::shared_ptr<HLVContainerWindowLink> containerWindowForMonitor(int monitor) override {
    if (monitor < 1 || monitor > 2)
      return nullptr;
    return std::shared_ptr<HLVContainerWindowLink>(std::shared_ptr<void>(), &monitors[monitor - 1]);
  }
  Monitor monitors[2] = {Monitor(1, "Built-in"), Monitor(2, "DELL/U2720")};
};

TEST_F(RecordingTest, SplitModeWritesOneMoviePerMonitorWindow) {
  makeCommands = [](HLVVAppDelegate& d) { return std::make_shared<SplitCommands>(d); };
  begin();
  state().setConnectedHostName("Studio");
  manager().setNumberOfMonitors(2);
  delegate->setSplitScreenSelected(9999);
  commands->perform("startRecording:");
  ASSERT_EQ(part().tracks().size(), 2u);
  tick(3);
  commands->perform("stopRecording:");
  part().waitForBackgroundWork();
  for (const char* name : {"Recording_Studio - Monitor 1 - Built-in_05012024_102030.m4v",
                           "Recording_Studio - Monitor 2 - DELL-U2720_05012024_102030.m4v"}) {
    const std::string movie = documents + "/Halvane/" + name;
    ASSERT_TRUE(fs::exists(movie)) << name;
    EXPECT_EQ(probe(movie)["streams"][0]["nb_read_frames"], "4") << name;
  }
}

// Long host and monitor names (the host's own) still give a movie per monitor, named within
// what the file system takes, each keeping its monitor's number.
TEST_F(RecordingTest, SplitModeMoviesOfLongNamesAreWritten) {
  std::string longName;
  for (int i = 0; i < 200; ++i)
    longName += "\xC3\xA9";  // é: a cut must not split a character
  makeCommands = [longName](HLVVAppDelegate& d) {
    auto c = std::make_shared<SplitCommands>(d);
    c->monitors[0] = Monitor(1, longName);
    c->monitors[1] = Monitor(2, std::string(300, 'm'));
    return c;
  };
  begin();
  state().setConnectedHostName(longName);
  manager().setNumberOfMonitors(2);
  delegate->setSplitScreenSelected(9999);
  commands->perform("startRecording:");
  ASSERT_EQ(part().tracks().size(), 2u);
  tick(3);
  commands->perform("stopRecording:");
  part().waitForBackgroundWork();
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(documents + "/Halvane")) {
    names.push_back(entry.path().filename().string());
    EXPECT_EQ(probe(entry.path().string())["streams"][0]["nb_read_frames"], "4");
  }
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_LE(names[i].size(), 255u);
    EXPECT_TRUE(QString::fromUtf8(names[i]).toUtf8().toStdString() == names[i]);
    EXPECT_NE(names[i].find(" - Monitor " + std::to_string(i + 1) + " - "), std::string::npos);
    EXPECT_TRUE(names[i].ends_with("_05012024_102030.m4v"));
  }
  EXPECT_EQ(bannerTexts(),
            (std::vector<std::string>{"Recordings are saved in " + documents + "/Halvane"}));
}

TEST(RecordingNames, SplitMovieNamesFitAFileName) {
  struct Case {
    std::string host, device;
    std::string expected;  // empty: only the length and the parts are checked
  };
  const std::string stamp = "05012024_102030";
  const Case cases[] = {
      {"Studio", "DELL/U2720", "Recording_Studio - Monitor 2 - DELL-U2720_05012024_102030.m4v"},
      {"Studio", "", "Recording_Studio - Monitor 2 - _05012024_102030.m4v"},
      {std::string(400, 'h'), "Built-in", ""},
      {"Studio", std::string(400, 'd'), ""},
      {std::string(400, 'h'), std::string(400, 'd'), ""},
      {std::string(301, 'x') + "\xE2\x82\xAC", "\xE2\x82\xAC" + std::string(301, 'y'), ""},
  };
  for (const Case& c : cases) {
    const std::string name = HLVRecording::splitMovieFileName(c.host, 2, c.device, stamp);
    SCOPED_TRACE(name);
    if (!c.expected.empty())
      EXPECT_EQ(name, c.expected);
    // As long as it may be: a cut loses at most the bytes of a split character.
    const std::size_t whole = ("Recording_ - Monitor 2 - _" + stamp + ".m4v").size() +
                              c.host.size() + c.device.size();
    EXPECT_LE(name.size(), std::min<std::size_t>(255, whole));
    EXPECT_GE(name.size() + 4, std::min<std::size_t>(255, whole));
    EXPECT_TRUE(name.starts_with("Recording_" + c.host.substr(0, 10)));
    EXPECT_NE(name.find(" - Monitor 2 - "), std::string::npos);
    EXPECT_TRUE(name.ends_with("_" + stamp + ".m4v"));
    EXPECT_EQ(QString::fromUtf8(name).toUtf8().toStdString(), name);
  }
}

TEST(RecordingNames, StampsAndNameParts) {
  EXPECT_EQ(HLVRecording::startStamp(kMay1), "05012024_102030");
  EXPECT_EQ(HLVRecording::snapshotStamp(kMay1 + std::chrono::hours(5)), "2024-05-01 03:20:30 PM");
  EXPECT_EQ(HLVRecording::fileNamePart("a/b - Monitor 2 - ../x"), "a-b - Monitor 2 - ..-x");
  EXPECT_TRUE(HLVUserPrefManager::compareVersionsNumerically("7.6.25", "7.6.25") >= 0);
  EXPECT_TRUE(HLVUserPrefManager::compareVersionsNumerically("7.6.100", "7.6.25") >= 0);
  EXPECT_TRUE(HLVUserPrefManager::compareVersionsNumerically("8", "7.6.25") >= 0);
  EXPECT_FALSE(HLVUserPrefManager::compareVersionsNumerically("7.6.24", "7.6.25") >= 0);
  EXPECT_FALSE(HLVUserPrefManager::compareVersionsNumerically("7.6.3", "7.6.25") >= 0);
  EXPECT_FALSE(HLVUserPrefManager::compareVersionsNumerically("", "7.6.25") >= 0);
}

}  // namespace
}  // namespace session::test
