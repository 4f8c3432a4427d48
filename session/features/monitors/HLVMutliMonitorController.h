#pragma once
// The host's monitors as records, one per monitor of the last screen layout, and the
// windows of split mode (one window per host monitor; monitor 1 stays in the session
// window). The list is guarded by one lock that the video thread holds while it cuts a
// frame into the windows; rebuilding takes it too. The main thread never waits for it:
// it reads the snapshot each rebuild publishes, makes the windows only after the lock is
// released, and hands an emptying it cannot do at once to the controller's own queue.
// Records are shared: whoever took one from the snapshot, on any thread, keeps it and its
// window alive; when the last holder lets go, the record is destroyed on the main thread,
// which owns its window.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/Picture.h"
#include "session/engine/media/HLVContainerWindowLink.h"
#include "session/features/monitors/HLVMonitorLayout.h"

namespace platform::dispatch {
class SerialQueue;
}

namespace session::monitors {

class HLVContainerForWindow : public HLVContainerWindowLink {
 public:
  explicit HLVContainerForWindow(MonitorSpec spec);
  ~HLVContainerForWindow() override;  // main thread: the window goes with the record

  HLVScreenResols boundInfo() const override { return spec_.bounds; }
  int screenNumber() const override { return spec_.screenNumber; }
  HLVDualWindowVC* windowUI() const override { return window_.load(); }
  std::string deviceName() const override { return spec_.deviceName; }
  bool isOriginalDisplay() const override { return isOriginalDisplay_; }
  void setIsOriginalDisplay(bool v) override { isOriginalDisplay_ = v; }
  bool isScaleToFit() const { return isScaleToFit_; }
  void setIsScaleToFit(bool v) { isScaleToFit_ = v; }

  std::vector<HLVResolution> supportResolutions() const;
  void setSupportResolutions(std::vector<HLVResolution> list);

  // Main thread: the record's window, made once (the record owns it).
  void setWindowUI(HLVDualWindowVC* window);

 private:
  const MonitorSpec spec_;
  std::atomic<HLVDualWindowVC*> window_{nullptr};
  std::atomic<bool> isOriginalDisplay_{false}, isScaleToFit_{false};
  mutable std::mutex mutex_;
  std::vector<HLVResolution> resolutions_;
};

using ContainerPtr = std::shared_ptr<HLVContainerForWindow>;
using ContainerList = std::vector<ContainerPtr>;

class HLVMutliMonitorController {
 public:
  static HLVMutliMonitorController& shared();
  HLVMutliMonitorController();
  ~HLVMutliMonitorController();

  // Main thread: makes a monitor's window for its record (the session features' window
  // with its toolbar and title); nullptr makes none.
  using WindowMaker = std::function<HLVDualWindowVC*(HLVContainerForWindow&)>;
  void setWindowMaker(WindowMaker maker);

  // The records as the last rebuild left them; never waits for the list lock.
  std::shared_ptr<const ContainerList> snapshot() const;
  // The record of a monitor in the snapshot (the last one of that number), or nullptr;
  // any thread. The caller's reference keeps it (and its window) alive across a rebuild.
  ContainerPtr containerForMonitor(int monitor) const;

  // Rebuilds the list from layout items for `count` monitors (any thread but the main
  // one); returns monitor 1's record.
  ContainerPtr parseScreenInfo(const std::vector<std::string>& layout, int count);
  // Takes every window off the screen (on the main thread, later).
  void closeAllWindowAndRemoveFromSuperView();
  // Main thread: makes the windows that are missing (split mode) and shows them all.
  void showAllWindowOnSuperView(bool splitMode,
                                const std::function<void(HLVDualWindowVC&)>& place);
  // Empties the list. On the main thread only when the lock is free at once; otherwise
  // the controller's queue does it, unless a rebuild came first.
  void relaseAllWindowList();
  // Video thread: cuts the frame into the records' windows.
  void drawImageBufferOnWindows(const platform::media::PicturePtr& picture);
  // Message 18 in split mode: each record's resolutions from item n + 2.
  void updateResolutionsOfsplitWindows(const std::vector<std::string>& items, int monitors);

  // The state the engine hands over.
  void setExtendedSize(std::int64_t width, std::int64_t height);
  std::pair<std::int64_t, std::int64_t> extendedSize() const;
  void setNumberOfMonitors(int n) { numberOfMonitors_ = n; }
  int numberOfMonitors() const { return numberOfMonitors_; }
  void setResolutionArray(std::vector<std::string> items);
  std::vector<std::string> resolutionArray() const;
  void setDimensionArray(std::vector<std::string> items);
  std::vector<std::string> dimensionArray() const;

  platform::dispatch::SerialQueue& queue();
  // Tests: waits for the controller's queue.
  void drainQueue();
  // Back to the empty state: every record and its window go, the handed-over state is
  // forgotten. When the session's features go, and between tests.
  void resetForTests();

 private:
  void publishLocked();  // listLock_ held

  std::mutex listLock_;
  ContainerList list_;
  std::atomic<std::uint64_t> generation_{0};  // changed under listLock_
  mutable std::mutex snapshotMutex_;
  std::shared_ptr<const ContainerList> snapshot_ = std::make_shared<ContainerList>();

  mutable std::mutex stateMutex_;
  std::int64_t extendedWidth_ = 0, extendedHeight_ = 0;
  std::vector<std::string> resolutionArray_, dimensionArray_;
  std::atomic<int> numberOfMonitors_{0};
  WindowMaker maker_;
  std::unique_ptr<platform::dispatch::SerialQueue> queue_;
};

}  // namespace session::monitors
