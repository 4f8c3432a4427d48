/*
 * Shows the remote computer's health in a page and sends the host requests to open its utilities.
 * updateUI starts a one-second timer; each tick, getSystemInfo fetches the host's texts through
 * hostTexts, passes them through textForPage and calls the page's script functions. Closing has
 * two paths: closeByProgram just shuts the window, while a close by the user also goes through the
 * session commands.
 */
#include "session/features/chat/HLVHealthCheckWindow.h"

#include <QCloseEvent>
#include <QVBoxLayout>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "platform/ui/Outlets.h"
#include "session/engine/protocol/HLVMessageLoop.h"
#include "session/engine/state/HLVViewerAppInitializer.h"
#include "session/engine/util/HLVLogger.h"
#include "session/features/HLVSessionCommands.h"
#include "session/features/chat/HLVHealthText.h"

namespace session {

HLVHealthCheckWindow::HLVHealthCheckWindow(HLVSessionCommands& commands,
                                           std::unique_ptr<HLVHealthPage> page)
    : commands_(commands), page_(std::move(page)) {
  setWindowFlag(Qt::Window);
  platform::ui::named(this, "HLVHealthCheckWindow",
                      QStringLiteral("Health of the remote computer"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // The page itself must not be null, but it may have no widget; it is then loaded without
  // anything in the layout.
  if (QWidget* w = page_->widget()) {
    w->setParent(this);
    platform::ui::named(w, "healthDataWebView");
    layout->addWidget(w);
  }
  page_->load(*this);
  isRunning_ = true;
}

HLVHealthCheckWindow::~HLVHealthCheckWindow() {
  stopTimer();
}

std::optional<std::string> HLVHealthCheckWindow::textForPage(const std::string& hostText) {
  return healthTextForPage(hostText);
}

std::string HLVHealthCheckWindow::utilityRequest(const std::string& kind) {
  nlohmann::ordered_json request;
  request["type"] = kind;
  // For "disk_utility" this gives an object with the single key "type", spread over three lines
  // with an indent of two spaces.
  return request.dump(2);
}

void HLVHealthCheckWindow::updateUI() {
  // Calling this on an open window replaces the timer, so ticks never double.
  stopTimer();
  timer_ = platform::dispatch::Clock::shared().schedule(std::chrono::seconds(1), /*repeating=*/true,
                                                        [this] { getSystemInfo(); });
}

void HLVHealthCheckWindow::stopTimer() {
  if (timer_) {
    platform::dispatch::Clock::shared().cancel(timer_);
    // With the id zeroed, a second stop does nothing, which lets the closing paths and the
    // destructor each call this freely.
    timer_ = 0;
  }
}

HLVHealthCheckWindow::HostTexts HLVHealthCheckWindow::fromMessageLoop() {
  const auto loop = HLVMessageLoop::shared();
  if (!loop)
    return {};
  return {loop->hostBasicInfoDictionary(), loop->hostCPUInfoDictionary(), loop->isHostInfoGot()};
}

void HLVHealthCheckWindow::getSystemInfo() {
  const HostTexts host = hostTexts ? hostTexts() : HostTexts{};
  // The static text goes to the page on every tick; the dynamic one once one has come.
  const auto staticJson = textForPage(host.staticJson);
  // Until the page's script is ready the text is skipped; the next tick fetches and tries again.
  if (staticJson && page_->scriptReady())
    page_->callFunction("updateStaticHealthCheckBlock", *staticJson);
  // The dynamic text also waits for a usable static one, so a tick whose static text is refused
  // updates neither block.
  if (host.dynamicGot && staticJson) {
    if (const auto dynamicJson = textForPage(host.dynamicJson);
        dynamicJson && page_->scriptReady())
      page_->callFunction("updateDynamicHealthCheckBlock", *dynamicJson);
  }
}

std::string HLVHealthCheckWindow::getAppInfo() {
  nlohmann::ordered_json info;
  info["os"] = HLVViewerAppInitializer::sharedHLVViewerAppInitializer().osOfHost();
  return info.dump(2);
}

void HLVHealthCheckWindow::errorLog(const std::string& text) {
  std::fprintf(stderr, "Json error:%s\n", text.c_str());
}

void HLVHealthCheckWindow::openUtility(const std::string& kind, const std::string& logLine) {
  const std::string request = utilityRequest(kind);
  // The host gets the bytes of the JSON text alone, with no terminating zero.
  commands_.sendPreferneceEventToHostmachine(std::vector<std::uint8_t>(request.begin(), request.end()));
  HLVLogger::instance().logString(logLine);
}

void HLVHealthCheckWindow::openTaskUtility() {
  openUtility("task_utility", "Open Host TaskUtility");
}
void HLVHealthCheckWindow::openSecurityUtility() {
  openUtility("security_utility", "Open Host SecurityUtility");
}
void HLVHealthCheckWindow::openNetworkUtility() {
  openUtility("network_utility", "Open Host NetworkUtility");
}
void HLVHealthCheckWindow::openDiskUtility() {
  openUtility("disk_utility", "Open Host DiskUtility");
}

void HLVHealthCheckWindow::closeSystemInfoWindow() {
  // Only asks the session commands to close; this method neither hides the window nor stops the
  // timer itself.
  commands_.closeHealthCheckWindow();
}

void HLVHealthCheckWindow::closeByProgram() {
  stopTimer();
  isRunning_ = false;
  // close() runs closeEvent before it returns, so the flag is set just around it. Without the
  // flag, closeEvent would take this for the user's doing and call the session commands again.
  closingByProgram_ = true;
  close();
  closingByProgram_ = false;
}

void HLVHealthCheckWindow::closeEvent(QCloseEvent* event) {
  if (!closingByProgram_) {
    // The user closed it: the host stops sending, the drawer's button comes back.
    commands_.closeHealthCheckWindow();
    isRunning_ = false;
    stopTimer();
  }
  QWidget::closeEvent(event);
}

}  // namespace session
