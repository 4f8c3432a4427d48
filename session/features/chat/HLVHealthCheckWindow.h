#pragma once
// The remote computer's health data: our own page, fed once a second with the host's
// system information, whose buttons may ask the host to open one of four utilities. The
// window's logic stands on HLVHealthPage, so that it runs without a browser in tests; the
// program's page is a web view (HLVWebHealthPage) whose scripts reach only the bridge's
// listed methods.
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/Clock.h"

namespace session {

class HLVSessionCommands;

// What the page's scripts may call ("app" on the page's side).
class HLVHealthBridge {
 public:
  virtual ~HLVHealthBridge() = default;
  virtual std::string getAppInfo() = 0;
  virtual void errorLog(const std::string& text) = 0;
  virtual void openTaskUtility() = 0;
  virtual void openSecurityUtility() = 0;
  virtual void openNetworkUtility() = 0;
  virtual void openDiskUtility() = 0;
  virtual void closeSystemInfoWindow() = 0;
};

class HLVHealthPage {
 public:
  virtual ~HLVHealthPage() = default;
  // The page's widget (its owner is the window).
  virtual QWidget* widget() = 0;
  // Loads the page; its scripts call the bridge.
  virtual void load(HLVHealthBridge& bridge) = 0;
  // Whether the page's script object exists (loaded and bridged).
  virtual bool scriptReady() const = 0;
  // Calls a script function of the page with one text argument.
  virtual void callFunction(const std::string& function, const std::string& text) = 0;

  // The program's page: a web view of our resource.
  static std::unique_ptr<HLVHealthPage> makeWebPage();
};

class HLVHealthCheckWindow : public QWidget, private HLVHealthBridge {
  Q_OBJECT
 public:
  HLVHealthCheckWindow(HLVSessionCommands& commands, std::unique_ptr<HLVHealthPage> page);
  ~HLVHealthCheckWindow() override;

  // The 1-second refresh.
  void updateUI();
  void stopTimer();
  void getSystemInfo();
  bool isRunning() const { return isRunning_; }
  void setIsRunning(bool v) { isRunning_ = v; }
  // Closed by the program: no request of its own.
  void closeByProgram();

  // A text the page may get: a JSON object, as the host sent it; nullopt otherwise.
  static std::optional<std::string> textForPage(const std::string& hostText);
  // The request a utility button sends ({"type": "<kind>"}, pretty-printed).
  static std::string utilityRequest(const std::string& kind);

  // The host's last texts (the message loop keeps them).
  struct HostTexts {
    std::string staticJson, dynamicJson;
    bool dynamicGot = false;
  };
  static HostTexts fromMessageLoop();
  std::function<HostTexts()> hostTexts = &fromMessageLoop;

  HLVHealthBridge& bridge() { return *this; }
  HLVHealthPage& page() { return *page_; }
  bool timerRunning() const { return timer_ != 0; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  std::string getAppInfo() override;
  void errorLog(const std::string& text) override;
  void openTaskUtility() override;
  void openSecurityUtility() override;
  void openNetworkUtility() override;
  void openDiskUtility() override;
  void closeSystemInfoWindow() override;
  void openUtility(const std::string& kind, const std::string& logLine);

  HLVSessionCommands& commands_;
  std::unique_ptr<HLVHealthPage> page_;
  platform::dispatch::Clock::TimerId timer_ = 0;
  bool isRunning_ = false;
  bool closingByProgram_ = false;
};

}  // namespace session
