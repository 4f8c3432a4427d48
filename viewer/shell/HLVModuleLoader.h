#pragma once
// The only switch of what the main window shows: one pane in the main container, at most
// one strip in the bottom container, and the log-out that every part of the program uses
// when the account's sign-in ends. Work that touches panes runs on the main queue.
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "viewer/core/HLVShellServices.h"

namespace viewer {

class HLVMainViewController;
class HLVHostListViewController;
class HLVInstantAccessViewController;
class HLVConnectInstantAccessViewController;
class HLVUnattendedLoginViewController;
class HLVPreferencesViewController;
class HLVSendErrorReportViewController;

enum class HLVBottomController { none, signup, configureNow, trustedInfo };

class HLVModuleLoader : public std::enable_shared_from_this<HLVModuleLoader> {
 public:
  static constexpr int kSignupHeight = 56;
  static constexpr int kStripHeight = 32;

  // The loader, made on first use. Main thread.
  static HLVModuleLoader& shared();
  // The loader when there is one, never making it: for work that arrives from other
  // threads (web completions), which may come after the end of the program released it.
  static std::shared_ptr<HLVModuleLoader> existing();
  // Tests: a fresh loader (panes of the old one are deleted).
  static void resetSharedForTests();
  // At the end of the program, while the application object still exists: the loader and
  // the panes it keeps go.
  static void releaseShared();

  HLVModuleLoader();
  virtual ~HLVModuleLoader();

  virtual void loadViewController(HLVController item,
                                  bool shouldLoadBottomViewImmedietly = false,
                                  std::optional<std::string> message = std::nullopt);
  virtual void logoutOfApplication(std::optional<std::string> message = std::nullopt);
  virtual void loadBottomViewController(HLVBottomController item);
  virtual void hideBottomView();
  virtual void showBottomView(HLVBottomController item);
  virtual void hideDeviceTrustedInfo();
  virtual void reloadBottomView();
  virtual void setHostlistController();

  std::atomic<bool> shouldAutoLogin{false};
  QPointer<QWidget> mainWindow;
  QPointer<QWidget> login;  // implements HLVLoginPaneLink
  QPointer<HLVHostListViewController> hostList;
  QPointer<HLVInstantAccessViewController> instantAccess;
  QPointer<HLVConnectInstantAccessViewController> connectUsingOneTimeID;
  QPointer<HLVUnattendedLoginViewController> unattendedLogin;
  QPointer<HLVPreferencesViewController> preferences;
  QPointer<HLVSendErrorReportViewController> sendErrorReport;
  QPointer<HLVMainViewController> mainViewController;
  QPointer<QWidget> currentBottomController;

  HLVController currentVisibleController() const { return visible_.load(); }
  HLVBottomController currentVisibleBottomController() const { return visibleBottom_.load(); }

 protected:
  virtual void showLogin(const std::optional<std::string>& message);
  virtual void showProvideOneTimeAccess();
  virtual void showConnectUsingOneTimeID();
  virtual void showHostList();
  virtual void showUnattendedLogin();
  virtual void showPreferences();
  virtual void showSendErrorReport();
  virtual void removeCurrentChild();
  virtual void showSignupView();
  virtual void showConfigureNow();

 private:
  void switchPane(HLVController item, const std::optional<std::string>& message);
  void switchStrip(HLVBottomController item);
  void showOneTimeTabs();
  void logoutSequence(const std::optional<std::string>& message);
  void resetDirectory();
  void resetHostListPane();
  void place(QWidget* pane);
  void takeOut(QWidget* pane);
  void setBottomHeight(int height);
  QWidget* parking();

  std::atomic<HLVController> visible_{HLVController::none};
  std::atomic<HLVBottomController> visibleBottom_{HLVBottomController::none};
  // Panes and strips out of sight stay here; deleting it deletes them.
  std::unique_ptr<QWidget> parking_;
};

// The services the lower layers call, answered by the loader.
class HLVShellServicesForLoader : public HLVShellServices {
 public:
  void logoutOfApplication(const std::string& message) override;
  void setSelectedDayForUpdate(int row) override;
  HLVController currentVisibleController() const override;
  void removeHostWithMachineId(const std::optional<std::string>& machineId) override;
  void showNotification(const std::string& title,
                        const std::string& message,
                        bool shouldOverride) override;
  void refreshUserPlanType(RefreshCallback callback) override;
  void reloadViewsAfterAccountRefresh() override;
  void sendWakeOnLANToHost(const std::optional<std::string>& wolData) override;
};

}  // namespace viewer
