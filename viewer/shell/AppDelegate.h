#pragma once
// The main program's delegate: brings the shared preference files into a known state,
// records this computer's identity, version and external address, announces the program's
// state to the host-side programs, observes theirs, and carries the application menu.
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/notify/LocalCenter.h"
#include "platform/store/PropertyList.h"
#include "viewer/app/HLVApplicationDelegate.h"
#include "viewer/shell/HLVUserAccount.h"

namespace platform::system {
class SingleInstance;
}
namespace platform::http {
class Cancellation;
}

namespace viewer {

class HLVMainWindow;

class AppDelegate : public HLVApplicationDelegate, public HLVUserAccountProtocol {
 public:
  // The host-side file-transfer helper that "CLOSE_HOST_FT" stops (HALVANE_HOST_FT_HELPER
  // overrides it).
  static constexpr const char* kHostFileTransferHelper = "HalvaneFileTransfer";

  struct Options {
    bool claimSingleInstance = true;  // tests run several delegates in one process
    bool showWindow = true;
  };
  AppDelegate();
  explicit AppDelegate(Options options);
  ~AppDelegate() override;

  void applicationDidFinishLaunching() override;
  void applicationWillTerminate() override;
  // A later start asked us to show ourselves.
  bool applicationShouldHandleReopen();

  void openPreferences();
  void openHalvaneHelp();
  void quitHalvane();
  void sendErrorReportAction();
  void abouteHalvane();
  // The status item's "Disable Halvane": asks, then takes this computer out of always-on
  // access.
  void confirmDisableAccess();

  // Observers of the host-side programs' notifications.
  void closeFileTransfer();
  void openDragAndDropProgress(const platform::store::PropertyList& userInfo);
  void cancelDragAndDrop(const std::string& object, const platform::store::PropertyList& userInfo);
  void showKextAllowDialog();
  void sslValidationFail(const platform::store::PropertyList& userInfo);
  void autoUpdateSuccess();

  HLVMainWindow* mainWindow() const { return window_.get(); }
  // Tests: waits until the external address was asked for and written.
  void waitForExternalIp();
  bool isSecondCopy() const { return secondCopy_; }
  QWidget* soundPermissionWindow() const { return soundPermissionWC.get(); }

 private:
  void startUp();
  void recordExternalIp();
  void registerObservers();
  // Gives up the public-address lookup and waits for its thread, which then ends at once.
  void stopExternalIp();

  Options options_;
  std::unique_ptr<HLVMainWindow> window_;
  std::unique_ptr<platform::system::SingleInstance> single_;
  std::vector<platform::notify::ObserverId> observers_;
  std::shared_ptr<platform::http::Cancellation> externalIpCancel_;
  std::jthread externalIp_;
  QPointer<QWidget> aboutHalvaneWC;
  std::unique_ptr<QWidget> soundPermissionWC;
  bool secondCopy_ = false;
  bool launched_ = false;
};

// The delegate HalvaneViewer runs.
std::unique_ptr<HLVApplicationDelegate> makeShellDelegate();

}  // namespace viewer
