// The monitor-layout messages: 17 (the resolution of the monitor shown changed), 18 (the
// host switched to another monitor), 19 (monitors added or removed) and 20 (the screen
// layout for split-screen viewing). They run on the reader thread; sizing waits for the
// main thread so that the next message is read only once the window has its new size,
// menu refreshes do not wait.
#include <QRect>
#include <QWidget>

#include "platform/dispatch/MainQueue.h"
#include "platform/store/PropertyList.h"
#include "session/engine/EngineInternal.h"
#include "session/engine/connection/HLVConnectionDelegateLink.h"
#include "session/engine/connection/HLVViewerConnectionManager.h"
#include "session/engine/protocol/HLVMessageLoop.h"
#include "session/engine/protocol/HLVVideoFrameReader.h"
#include "session/engine/state/HLVFeatureServices.h"
#include "session/engine/state/HLVSessionWindow.h"

namespace session {

namespace {
using platform::store::PropertyList;

using engine::features;
using engine::launchState;
using engine::onMainLater;

// Null when no delegate is set or when it is not an HLVConnectionDelegateLink, so callers have to
// check.
HLVConnectionDelegateLink* delegateLink() {
  return dynamic_cast<HLVConnectionDelegateLink*>(launchState().viewerAppDelegate());
}

// Stores the size as text, 1920 X 1080 for example; without a delegate link nothing is stored.
void setPrimary(std::int64_t width, std::int64_t height) {
  if (auto* delegate = delegateLink()) {
    delegate->setConnectionInfoValue(
        "Primary", PropertyList(std::to_string(width) + " X " + std::to_string(height)));
  }
}

// Takes 64-bit values so that a negative or huge number is caught before handleScreenCrop narrows
// it to 32 bits. Both sides must lie between 1 and kMaxMonitorDimension, inclusive.
bool validSize(std::int64_t width, std::int64_t height) {
  return width > 0 && height > 0 && width <= incoming::kMaxMonitorDimension &&
         height <= incoming::kMaxMonitorDimension;
}

void setRemoteSizes(std::int64_t width, std::int64_t height) {
  auto& state = launchState();
  state.setOriginalWidth(width);
  state.setOriginalHeight(height);
  state.setScaleFitWidth(width);
  state.setScaleFitHeight(height);
}

// Main thread.
void storeWindowFrame() {
  if (HLVSessionWindow* window = launchState().hlvWindow())
    launchState().setWindowRect(HLVWindowFrame::frameOf(*window));
}

void refreshMenusLater() {
  onMainLater([] {
    features().changeMenu();
    features().changeMonitorSelection();
  });
}
}  // namespace

// Only the value 9999 counts as selected; a missing delegate reads as not selected.
bool HLVMessageLoop::splitScreenSelected() const {
  const HLVAppDelegateLink* delegate = launchState().viewerAppDelegate();
  return delegate && delegate->splitScreenSelected() == 9999;
}

// The resizing handlers share these steps. The converted frame buffer and the context are freed
// first, then the new size is recorded, and last the main thread applies it, so the window job
// already finds the new remote size. The handlers call resolutionChanged() only after this has
// returned.
void HLVMessageLoop::resizeStep(std::uint32_t width,
                                std::uint32_t height,
                                bool original,
                                std::stop_token stop) {
  if (hooks_.videoFrameReader)
    hooks_.videoFrameReader->freeConvertedFrameBuffer();
  manager_.doFreeContext();
  auto size = PropertyList::dict();
  size.set("monitorwidth", PropertyList::integer(width));
  size.set("monitorheight", PropertyList::integer(height));
  setRemoteSizes(width, height);
  HLVViewerConnectionManager* manager = &manager_;
  onMainAndWait(stop, [manager, size, original] {
    // By the time the job runs another manager may be the shared one. The captured pointer is only
    // compared until it is known to be current, and a job for a replaced manager does nothing.
    if (HLVViewerConnectionManager::SharedController() != manager)
      return;
    if (original) {
      manager->setOriginalWindowSize(size);
    } else {
      manager->setDisplaySize(size);
    }
  });
}

void HLVMessageLoop::handleResolutionChange(const incoming::ResolutionChange& change,
                                            std::stop_token stop) {
  // Tested before anything is freed, so a rejected size leaves buffer, context and window as they
  // were.
  if (!validSize(change.width, change.height)) {
    logViewer("resolution change to " + std::to_string(change.width) + " x " +
              std::to_string(change.height) + " dropped");
    return;
  }
  resizeStep(change.width, change.height, manager_.isOriginalDisplay(), stop);
  if (hooks_.videoFrameReader)
    hooks_.videoFrameReader->resolutionChanged();
  onMainLater([] {
    features().changeMonitorSelection();
    features().addSubMenuFor();
    features().changeMenu();
  });
}

void HLVMessageLoop::handleMonitorSwitch(const incoming::MonitorText& message,
                                         std::stop_token stop) {
  // The image flush and the audio flush come before parsing, so they happen even for a text that
  // is then dropped as malformed; the monitor state and the sizes are left alone in that case.
  if (hooks_.videoFrameReader)
    hooks_.videoFrameReader->flushAndRemoveImage();
  features().setIsMonitorSwitchedFromMultipleMonitorSupport(false);
  if (hooks_.flushaudioData)
    hooks_.flushaudioData();

  const auto layout = incoming::parseMonitorSwitch(message);
  if (!layout) {
    logViewer("monitor switch text malformed: dropped");
    return;
  }
  manager_.setCurrentMonitor(layout->currentMonitor);
  manager_.setNumberOfMonitors(layout->numberOfMonitors);
  setPrimary(layout->width, layout->height);
  features().setScreenViewBaseOrigin(0, 0);

  const bool split = splitScreenSelected();
  // Without split screen, a nonzero monitor number closes and releases the window list. Split
  // screen or monitor 0 takes the other branch, which records the extended size and the raw
  // fields; with split screen the split windows get their resolutions from the same fields.
  if (!split && layout->currentMonitor != 0) {
    features().closeAllWindowAndRemoveFromSuperView();
    features().relaseAllWindowList();
    features().setHostDimensionIntoStructNew(layout->resolutions);
    onMainLater([] { features().addSubMenuFor(); });
  } else {
    features().setExtendedSize(layout->width, layout->height);
    features().setMultiMonitorNumberOfMonitors(layout->numberOfMonitors);
    features().setResolutionArray(message.fields);
    if (split)
      features().updateResolutionsOfsplitWindows(message.fields);
  }

  if (split) {
    // Every monitor has a window of its own: the main window keeps its size.
    if (hooks_.videoFrameReader)
      hooks_.videoFrameReader->freeConvertedFrameBuffer();
    // From here the same steps as resizeStep, without the job on the main thread.
    manager_.doFreeContext();
    setRemoteSizes(layout->width, layout->height);
  } else {
    resizeStep(layout->width, layout->height, manager_.isOriginalDisplay(), stop);
  }
  if (hooks_.videoFrameReader)
    hooks_.videoFrameReader->resolutionChanged();
  refreshMenusLater();
}

void HLVMessageLoop::handleMonitorsChanged(const incoming::MonitorText& message) {
  // Frees no buffer and sizes no window, so nothing in this handler waits for the main thread.
  const auto count = incoming::parseMonitorCount(message);
  if (!count) {
    logViewer("monitor count text malformed: dropped");
    return;
  }
  manager_.setNumberOfMonitors(*count);
  features().setHostMonitorIntoStruct(*count, manager_.isExtended(),
                                      manager_.isSupportForSplitView());
  onMainLater([] {
    features().addSubMenuForMonitors();
    features().changeVieweForSideBar();
    features().changeMonitorIcon();
  });
}

void HLVMessageLoop::handleScreenCrop(const incoming::MonitorText& message, std::stop_token stop) {
  auto& f = features();
  // The layout is recorded and the old windows are closed even when split screen is not selected;
  // only the steps after the check below need it to be.
  f.setDimensionArray(message.fields);
  f.closeAllWindowAndRemoveFromSuperView();
  f.relaseAllWindowList();
  const auto primary = f.parseScreenInfoFromViewerAndReturnPrimaryWindowInfo(message.fields);
  if (!splitScreenSelected())
    return;
  // Set before primary is tested, so split screen counts as enabled even when the layout yields no
  // primary window.
  manager_.setIsSplitScreenEnabled(true);
  if (!primary)
    return;
  const auto& bounds = primary->boundInfo;
  if (!validSize(bounds.width, bounds.height)) {
    logViewer("screen layout with a primary window of " + std::to_string(bounds.width) + " x " +
              std::to_string(bounds.height) + " dropped");
    return;
  }
  f.setScreenViewBaseOrigin(bounds.x, bounds.y);
  manager_.setCurrentMonitor(1);
  f.setScreenNumber(1);
  setPrimary(bounds.width, bounds.height);
  f.resetScreenResolutionArrays(primary->supportResolutions);

  resizeStep(static_cast<std::uint32_t>(bounds.width), static_cast<std::uint32_t>(bounds.height),
             manager_.isOrignalSizeDisplaySet(), stop);
  // A second job that is waited for: the frame is stored after the resize job and before the next
  // message is read.
  onMainAndWait(stop, [] { storeWindowFrame(); });

  if (hooks_.videoFrameReader)
    hooks_.videoFrameReader->resolutionChanged();
  onMainLater([] {
    features().changeMenu();
    features().changeMonitorSelection();
    features().showAllWindowOnSuperView();
    // Monitor 1's window where the user left it last time, when that is known.
    if (!features().shouldReadSavedCoordinatesForMonitor(1))
      return;
    // Reached only when a saved position is to be used; otherwise the frame stored by the earlier
    // job stands.
    const HLVRect saved = features().getRectForMonitor(1);
    if (HLVSessionWindow* window = launchState().hlvWindow()) {
      HLVWindowFrame::setFrame(*window, saved);
      window->update();
    }
    // Replaces the frame stored earlier with the restored one.
    storeWindowFrame();
  });
}

}  // namespace session
