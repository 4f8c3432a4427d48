// The health window on a page without a browser (what the page is handed, what its buttons
// send) and the connection details, through the session commands and drawer.
#include <QLabel>
#include <QOpenGLContext>
#include <QSurfaceFormat>

#include "platform/notify/LocalCenter.h"
#include "session/engine/state/HLVSessionWindow.h"
#include "session/features/chat/CollabTestSupport.h"
#include "session/features/toolbar/HLVToolbarDrawer.h"

namespace session::test {
namespace {

using nlohmann::json;

// A page that records what the window hands it.
class RecordedPage : public HLVHealthPage {
 public:
  struct Log {
    std::vector<std::pair<std::string, std::string>> calls;
    HLVHealthBridge* bridge = nullptr;
    bool ready = true;
  };
  explicit RecordedPage(std::shared_ptr<Log> log) : log_(std::move(log)) {}
  QWidget* widget() override { return &widget_; }
  void load(HLVHealthBridge& bridge) override { log_->bridge = &bridge; }
  bool scriptReady() const override { return log_->ready; }
  void callFunction(const std::string& f, const std::string& text) override {
    log_->calls.emplace_back(f, text);
  }

 private:
  std::shared_ptr<Log> log_;
  QWidget widget_;
};

class HealthTest : public CollabTest {
 protected:
  void begin() {
    start();
    part().makeHealthPage = [this] { return std::make_unique<RecordedPage>(page); };
  }
  // Opens the window from the drawer's command; the host's texts come from `host`.
  HLVHealthCheckWindow* openWindow() {
    commands->remoteSystemInfoClicked();
    HLVHealthCheckWindow* w = part().healthWindow();
    if (w)
      w->hostTexts = [this] { return host; };
    return w;
  }
  // The 250 requests sent since the last call, parsed.
  std::vector<json> requests() {
    const Bytes bytes = take();
    std::vector<json> out;
    std::size_t at = 0;
    while (at + 5 <= bytes.size() && bytes[at] == 250) {
      const std::size_t n = (std::size_t(bytes[at + 1]) << 24) |
                            (std::size_t(bytes[at + 2]) << 16) | (std::size_t(bytes[at + 3]) << 8) |
                            bytes[at + 4];
      out.push_back(json::parse(bytes.begin() + static_cast<std::ptrdiff_t>(at + 5),
                                bytes.begin() + static_cast<std::ptrdiff_t>(at + 5 + n)));
      at += 5 + n;
    }
    EXPECT_EQ(at, bytes.size());
    return out;
  }
  std::shared_ptr<RecordedPage::Log> page = std::make_shared<RecordedPage::Log>();
  HLVHealthCheckWindow::HostTexts host;
  const json dynamicOn = {{"type", "dynamic"}, {"state", "1"}};
  const json dynamicOff = {{"type", "dynamic"}, {"state", "0"}};
};

}  // namespace
}  // namespace session::test

Q_GUI_EXPORT QOpenGLContext* qt_gl_global_share_context();

namespace session::test {
namespace {

// Where no OpenGL context can be made (asked here for a version no driver has, as a remote
// display without GL answers every request), the web page is made without a shared context
// rather than with a failed one.
TEST(HealthPageTest, AContextThatCannotBeMadeIsNotShared) {
  const QSurfaceFormat usual = QSurfaceFormat::defaultFormat();
  QSurfaceFormat impossible = usual;
  impossible.setVersion(99, 0);
  QSurfaceFormat::setDefaultFormat(impossible);
  const auto page = HLVHealthPage::makeWebPage();
  QSurfaceFormat::setDefaultFormat(usual);
  ASSERT_TRUE(page);
  EXPECT_EQ(qt_gl_global_share_context(), nullptr);
}

TEST_F(HealthTest, TicksFeedThePageAndButtonsSendOnce) {
  begin();
  HLVHealthCheckWindow* w = openWindow();
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->isVisible());
  EXPECT_TRUE(w->isRunning());
  EXPECT_EQ(requests(), (std::vector<json>{dynamicOn}));
  // Nothing from the host yet: the page gets nothing.
  clock->advance(std::chrono::seconds(1));
  EXPECT_TRUE(page->calls.empty());
  const std::string staticText = R"({"system_details": {"os": "macOS 14"}})";
  host.staticJson = "[1, 2]";  // not an object: never reaches the page
  host.dynamicJson = "[3]";
  host.dynamicGot = true;
  clock->advance(std::chrono::seconds(1));
  EXPECT_TRUE(page->calls.empty());
  host = {staticText, "", false};
  clock->advance(std::chrono::seconds(2));
  EXPECT_EQ(page->calls, (std::vector<std::pair<std::string, std::string>>{
                             {"updateStaticHealthCheckBlock", staticText},
                             {"updateStaticHealthCheckBlock", staticText}}));
  page->calls.clear();
  const std::string dynamicText = R"({"cpu": {"load": 12}})";
  host.dynamicJson = dynamicText;
  host.dynamicGot = true;
  clock->advance(std::chrono::seconds(1));
  EXPECT_EQ(page->calls, (std::vector<std::pair<std::string, std::string>>{
                             {"updateStaticHealthCheckBlock", staticText},
                             {"updateDynamicHealthCheckBlock", dynamicText}}));
  EXPECT_EQ(json::parse(page->bridge->getAppInfo()), (json{{"os", "2"}}));
  // A utility button: its request alone, and the window closes.
  page->bridge->openDiskUtility();
  EXPECT_EQ(requests(), (std::vector<json>{{{"type", "disk_utility"}}}));
  EXPECT_FALSE(w->isVisible());
  EXPECT_FALSE(w->timerRunning());
  EXPECT_TRUE(logged("Open Host DiskUtility"));
  EXPECT_FALSE(commands->isHealthCheckOpen());
  page->calls.clear();
  clock->advance(std::chrono::seconds(3));
  EXPECT_TRUE(page->calls.empty()) << "no refresh once closed";
  // Opened again: the same window, the last static text at its first tick.
  commands->remoteSystemInfoClicked();
  EXPECT_EQ(part().healthWindow(), w);
  EXPECT_EQ(requests(), (std::vector<json>{dynamicOn}));
  clock->advance(std::chrono::seconds(1));
  ASSERT_FALSE(page->calls.empty());
  EXPECT_EQ(page->calls[0].second, staticText);
  // Closed by the user: state "0".
  w->close();
  EXPECT_EQ(requests(), (std::vector<json>{dynamicOff}));
  EXPECT_FALSE(commands->isHealthCheckOpen());
  // Closed from the page.
  commands->remoteSystemInfoClicked();
  requests();
  page->bridge->closeSystemInfoWindow();
  EXPECT_EQ(requests(), (std::vector<json>{dynamicOff}));
  EXPECT_FALSE(w->isVisible());
}

// The window opens over the session window, 5 % in from each of its edges, the right way up.
TEST_F(HealthTest, TheWindowOpensInsideTheSessionWindow) {
  begin();
  HLVWindowFrame::setDecorationSource([](const QWidget&) { return QMargins(); });
  HLVSessionWindow* session = state().hlvWindow();
  const QRect screen = HLVWindowFrame::mainScreenFrame();
  ASSERT_FALSE(screen.isEmpty());
  // High on the screen: a mirrored window would open lower down.
  session->move(screen.x() + 40, screen.y() + 20);
  const QRect client = session->geometry();
  HLVHealthCheckWindow* w = openWindow();
  ASSERT_NE(w, nullptr);
  const QRect shown = w->geometry();
  EXPECT_NEAR(shown.x(), client.x() + client.width() * 0.05, 1);
  EXPECT_NEAR(shown.y(), client.y() + client.height() * 0.05, 1);
  EXPECT_NEAR(shown.width(), client.width() * 0.9, 1);
  EXPECT_NEAR(shown.height(), client.height() * 0.9, 1);
  HLVWindowFrame::setDecorationSource({});
}

TEST_F(HealthTest, EachUtilityHasItsRequest) {
  const std::pair<const char*, void (HLVHealthBridge::*)()> cases[] = {
      {"task_utility", &HLVHealthBridge::openTaskUtility},
      {"security_utility", &HLVHealthBridge::openSecurityUtility},
      {"network_utility", &HLVHealthBridge::openNetworkUtility},
      {"disk_utility", &HLVHealthBridge::openDiskUtility}};
  begin();
  for (const auto& [kind, open] : cases) {
    commands->remoteSystemInfoClicked();
    EXPECT_EQ(requests(), (std::vector<json>{dynamicOn}));
    (page->bridge->*open)();
    EXPECT_EQ(requests(), (std::vector<json>{{{"type", kind}}})) << kind;
  }
  EXPECT_EQ(HLVHealthCheckWindow::utilityRequest("task_utility"),
            "{\n  \"type\": \"task_utility\"\n}");
  EXPECT_FALSE(HLVHealthCheckWindow::textForPage("not json"));
  EXPECT_FALSE(HLVHealthCheckWindow::textForPage("\"text\""));
  EXPECT_FALSE(HLVHealthCheckWindow::textForPage(""));
  EXPECT_TRUE(HLVHealthCheckWindow::textForPage("{}"));
}

TEST_F(HealthTest, ConnectionDetails) {
  EXPECT_EQ(HLVConnectionInfoWindowController::titleFor(std::string(25, 'a')),
            std::string(25, 'a') + " - Connection Details");
  EXPECT_EQ(HLVConnectionInfoWindowController::titleFor(std::string(26, 'b')),
            std::string(24, 'b') + "... - Connection Details");
  // A character outside the Basic Multilingual Plane across the cut goes whole.
  EXPECT_EQ(HLVConnectionInfoWindowController::titleFor(std::string(23, 'c') + "\xF0\x9F\x98\x80"
                                                                               "ccc"),
            std::string(23, 'c') + "... - Connection Details");
  begin();
  delegate->setConnectionInfoValue("connectionType", PropertyList(std::string("LAN CONNECTION")));
  delegate->setConnectionInfoValue("Primary", PropertyList(std::string("1920 X 1080")));
  commands->perform("openConnectionInfo:");
  HLVConnectionInfoWindowController* w = part().connectionInfo();
  ASSERT_TRUE(w);
  EXPECT_EQ(w->windowTitle().toStdString(), "Studio - Connection Details");
  EXPECT_EQ(w->connectionType()->text().toStdString(), "LAN CONNECTION");
  EXPECT_EQ(w->primaryResolution()->text().toStdString(), "1920 X 1080");
  const std::string before = w->timerLabel()->text().toStdString();
  for (int i = 0; i < 3; ++i)
    delegate->stopWatch();
  clock->advance(std::chrono::seconds(1));
  EXPECT_EQ(w->timerLabel()->text().toStdString(), delegate->getFormattedString());
  EXPECT_NE(w->timerLabel()->text().toStdString(), before);
  // Opened again: the same window, the resolution refreshed.
  w->close();
  delegate->setConnectionInfoValue("Primary", PropertyList(std::string("1280 X 800")));
  commands->perform("openConnectionInfo:");
  EXPECT_EQ(part().connectionInfo(), w);
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->primaryResolution()->text().toStdString(), "1280 X 800");
}

}  // namespace
}  // namespace session::test
