/*
 * Keeps one record per host monitor in list_ and, after each change of that list, publishes an
 * immutable copy as the snapshot, so readers need only the short snapshot lock. A layout comes in
 * through parseScreenInfo, which builds the records and swaps them in; showAllWindowOnSuperView
 * then gives them windows, and drawImageBufferOnWindows cuts pictures into those windows under
 * listLock_. The resolution array is state handed over separately under stateMutex_, and
 * parseScreenInfo reads it, so it has to be set first. Where listLock_ and snapshotMutex_ are both
 * held, listLock_ is taken first.
 */
#include "session/features/monitors/HLVMutliMonitorController.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "session/engine/media/HLVDualWindowVC.h"
#include "session/engine/media/vImageRGBCropping.h"
#include "session/engine/util/HLVLogger.h"

namespace session::monitors {

namespace {

// A record seen through the frame being cut: its rectangle held inside the picture.
class CropView : public HLVContainerWindowLink {
 public:
  CropView(const HLVContainerForWindow& record, HLVScreenResols bounds)
      : record_(record), bounds_(bounds) {}
  HLVScreenResols boundInfo() const override { return bounds_; }
  int screenNumber() const override { return record_.screenNumber(); }
  HLVDualWindowVC* windowUI() const override { return record_.windowUI(); }

 private:
  // Held by reference, so a view must not outlive its record; drawImageBufferOnWindows keeps
  // listLock_, and with it the records in list_, for as long as its views exist.
  const HLVContainerForWindow& record_;
  HLVScreenResols bounds_;
};

// Records leave on the main thread, which owns their windows and may still hold a record
// it found in the snapshot during the task it runs.
ContainerPtr makeRecord(MonitorSpec spec) {
  return ContainerPtr(new HLVContainerForWindow(std::move(spec)), [](HLVContainerForWindow* r) {
    auto& main = platform::dispatch::MainQueue::shared();
    if (main.isMainThread())
      delete r;
    else
      main.async([r] { delete r; });
  });
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Records

HLVContainerForWindow::HLVContainerForWindow(MonitorSpec spec)
    : spec_(std::move(spec)), resolutions_(spec_.resolutions) {}

HLVContainerForWindow::~HLVContainerForWindow() {
  // The pointer is cleared before the teardown starts, so windowUI() already returns null to
  // anything that asks while the window is being taken down.
  if (HLVDualWindowVC* window = window_.exchange(nullptr)) {
    window->removeWindowFromDisplay();
    window->setScreenDetails(nullptr);
    delete window;
  }
}

std::vector<HLVResolution> HLVContainerForWindow::supportResolutions() const {
  std::lock_guard lock(mutex_);
  return resolutions_;
}

void HLVContainerForWindow::setSupportResolutions(std::vector<HLVResolution> list) {
  std::lock_guard lock(mutex_);
  resolutions_ = std::move(list);
}

// Takes ownership of the window. A different earlier window is taken down and deleted, passing the
// current one again changes nothing, and null just drops the old one.
void HLVContainerForWindow::setWindowUI(HLVDualWindowVC* window) {
  HLVDualWindowVC* old = window_.exchange(window);
  if (old && old != window) {
    old->removeWindowFromDisplay();
    delete old;
  }
}

// ---------------------------------------------------------------------------------------
// Controller

HLVMutliMonitorController& HLVMutliMonitorController::shared() {
  static HLVMutliMonitorController instance;
  return instance;
}

HLVMutliMonitorController::HLVMutliMonitorController() = default;
HLVMutliMonitorController::~HLVMutliMonitorController() = default;

platform::dispatch::SerialQueue& HLVMutliMonitorController::queue() {
  std::lock_guard lock(stateMutex_);
  // Made on first use and not replaced afterwards, so the returned reference stays good once the
  // lock is released.
  if (!queue_)
    queue_ = std::make_unique<platform::dispatch::SerialQueue>("com.halvane.monitors");
  return *queue_;
}

void HLVMutliMonitorController::drainQueue() {
  queue().drain();
}

void HLVMutliMonitorController::setWindowMaker(WindowMaker maker) {
  std::lock_guard lock(stateMutex_);
  maker_ = std::move(maker);
}

std::shared_ptr<const ContainerList> HLVMutliMonitorController::snapshot() const {
  std::lock_guard lock(snapshotMutex_);
  return snapshot_;
}

void HLVMutliMonitorController::publishLocked() {
  // The number lets a postponed emptying notice that the list has changed since it was asked for.
  // The copy is made before snapshotMutex_ is taken, so readers wait only for a pointer to be
  // moved.
  ++generation_;
  auto next = std::make_shared<const ContainerList>(list_);
  std::lock_guard lock(snapshotMutex_);
  snapshot_ = std::move(next);
}

ContainerPtr HLVMutliMonitorController::containerForMonitor(int monitor) const {
  const auto list = snapshot();
  ContainerPtr found;
  for (const auto& record : *list) {
    if (record->screenNumber() == monitor)
      found = record;
  }
  return found;
}

ContainerPtr HLVMutliMonitorController::parseScreenInfo(const std::vector<std::string>& layout,
                                                        int count) {
  // Must come before the new list is published: it captures the current snapshot, so the windows
  // taken down are those of the old records.
  closeAllWindowAndRemoveFromSuperView();
  // Built before the lock is taken: nothing here waits for a window.
  ContainerList records;
  for (auto& spec : buildLayout(layout, resolutionArray(), count))
    records.push_back(makeRecord(std::move(spec)));
  ContainerPtr primary;
  for (const auto& r : records) {
    if (r->screenNumber() == 1)
      primary = r;
  }
  // Declared outside the locked block so that the previous records outlive it: publishLocked drops
  // the old snapshot, and without this list the last references could go while the locks are held.
  ContainerList old;
  {
    std::lock_guard lock(listLock_);
    old.swap(list_);
    list_ = std::move(records);
    publishLocked();
  }
  return primary;
}

void HLVMutliMonitorController::closeAllWindowAndRemoveFromSuperView() {
  // The captured snapshot keeps these records alive until the task has run, even across a rebuild.
  // The windows stay with their records, so a later show uses them again.
  auto list = snapshot();
  platform::dispatch::MainQueue::shared().async([list] {
    for (const auto& record : *list) {
      if (HLVDualWindowVC* window = record->windowUI())
        window->removeWindowFromDisplay();
    }
  });
}

void HLVMutliMonitorController::showAllWindowOnSuperView(
    bool splitMode,
    const std::function<void(HLVDualWindowVC&)>& place) {
  WindowMaker maker;
  {
    // The maker is copied out so that it runs without stateMutex_; it may then call getters such
    // as resolutionArray(), which take that same non-recursive lock.
    std::lock_guard lock(stateMutex_);
    maker = maker_;
  }
  const auto list = snapshot();
  for (const auto& record : *list) {
    // With records 1, 2 and 3 where 2 already has a window, split mode makes one for 3 only.
    // Outside split mode none are made, but windows that exist are still configured and placed.
    if (splitMode && record->screenNumber() != 1 && !record->windowUI() && maker)
      record->setWindowUI(maker(*record));
    if (HLVDualWindowVC* window = record->windowUI()) {
      window->configureViewer();
      place(*window);
    }
  }
}

void HLVMutliMonitorController::relaseAllWindowList() {
  auto& main = platform::dispatch::MainQueue::shared();
  // Declared before the lock in both branches, so it is destroyed after the unlock and window
  // teardown does not run under listLock_.
  ContainerList old;
  if (!main.isMainThread()) {
    std::lock_guard lock(listLock_);
    old.swap(list_);
    publishLocked();
    return;
  }
  std::unique_lock lock(listLock_, std::try_to_lock);
  if (lock.owns_lock()) {
    old.swap(list_);
    publishLocked();
    return;
  }
  // If this reads 7 and a rebuild publishes 8 before the task gets the lock, the task leaves the
  // list alone.
  const std::uint64_t asked = generation_.load();
  queue().async([this, asked] {
    ContainerList dropped;
    std::lock_guard later(listLock_);
    if (generation_ != asked)
      return;  // rebuilt since: the new list stays
    dropped.swap(list_);
    publishLocked();
  });
}

void HLVMutliMonitorController::drawImageBufferOnWindows(
    const platform::media::PicturePtr& picture) {
  if (!picture)
    return;
  // Held through the conversion too, since the views refer to records in list_; a rebuild waits
  // until the frame is done.
  std::lock_guard lock(listLock_);
  if (list_.empty())
    return;
  std::vector<CropView> views;
  views.reserve(list_.size());
  for (const auto& record : list_) {
    // A record for which clampToPicture gives no rectangle is left out of this frame.
    if (auto inside = clampToPicture(record->boundInfo(), picture->width(), picture->height()))
      views.emplace_back(*record, *inside);
  }
  // Pointers into views are taken only once it has stopped growing, because a reallocation would
  // leave them dangling.
  std::vector<HLVContainerWindowLink*> links;
  links.reserve(views.size());
  for (auto& v : views)
    links.push_back(&v);
  vImageRGBCropping::ConvertAndRenderImageBuffer(picture, links);
}

void HLVMutliMonitorController::updateResolutionsOfsplitWindows(
    const std::vector<std::string>& items,
    int monitors) {
  if (monitors < 1)
    return;
  const auto list = snapshot();
  for (const auto& record : *list) {
    // Monitor 1 reads items[3] and monitor 2 items[4]; with four items, monitor 2 gets an empty
    // list rather than keeping its old one. The count passed in only gates the call.
    const std::size_t index = static_cast<std::size_t>(record->screenNumber()) + 2;
    record->setSupportResolutions(index < items.size() ? parsedResolutionString(items[index])
                                                       : std::vector<HLVResolution>{});
  }
}

void HLVMutliMonitorController::setExtendedSize(std::int64_t width, std::int64_t height) {
  // Both values change under one lock, so extendedSize() cannot pair the width of one call with
  // the height of another.
  std::lock_guard lock(stateMutex_);
  extendedWidth_ = width;
  extendedHeight_ = height;
}

std::pair<std::int64_t, std::int64_t> HLVMutliMonitorController::extendedSize() const {
  std::lock_guard lock(stateMutex_);
  return {extendedWidth_, extendedHeight_};
}

void HLVMutliMonitorController::setResolutionArray(std::vector<std::string> items) {
  std::lock_guard lock(stateMutex_);
  resolutionArray_ = std::move(items);
}

std::vector<std::string> HLVMutliMonitorController::resolutionArray() const {
  std::lock_guard lock(stateMutex_);
  return resolutionArray_;
}

void HLVMutliMonitorController::setDimensionArray(std::vector<std::string> items) {
  std::lock_guard lock(stateMutex_);
  dimensionArray_ = std::move(items);
}

std::vector<std::string> HLVMutliMonitorController::dimensionArray() const {
  std::lock_guard lock(stateMutex_);
  return dimensionArray_;
}

void HLVMutliMonitorController::resetForTests() {
  {
    // The inner block releases listLock_ and then drops the records before stateMutex_ is taken,
    // so a window destroyed here goes with neither lock held.
    ContainerList old;
    std::lock_guard lock(listLock_);
    old.swap(list_);
    publishLocked();
  }
  std::lock_guard lock(stateMutex_);
  extendedWidth_ = extendedHeight_ = 0;
  resolutionArray_.clear();
  dimensionArray_.clear();
  numberOfMonitors_ = 0;
  maker_ = nullptr;
}

}  // namespace session::monitors
