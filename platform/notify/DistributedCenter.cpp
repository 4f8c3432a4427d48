/*
 * Keeps the process-wide centre and implements one that never leaves the process. shared() builds
 * the D-Bus centre on first use unless setShared has installed another, both under one mutex. The
 * in-process centre records each post, then has the main queue deliver it to the observers.
 */
#include "platform/notify/DistributedCenter.h"

#include <mutex>

#include "platform/dispatch/MainQueue.h"

namespace platform::notify {

namespace {

std::mutex& distributedCenterMutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<DistributedCenter>& sharedCenter() {
  static std::shared_ptr<DistributedCenter> center;
  return center;
}

}  // namespace

DistributedCenter& DistributedCenter::shared() {
  std::lock_guard lock(distributedCenterMutex());
  auto& center = sharedCenter();
  if (!center)
    center = makeDBusDistributedCenter();
  return *center;
}

// Null makes the next shared() build a D-Bus centre. References from earlier shared() calls last
// only while something still owns the old centre.
void DistributedCenter::setShared(std::shared_ptr<DistributedCenter> center) {
  std::lock_guard lock(distributedCenterMutex());
  sharedCenter() = std::move(center);
}

struct InProcessDistributedCenter::Impl {
  struct State {
    LocalCenter observers;
    // Guards posted only; observers is used without it.
    std::mutex mutex;
    std::vector<Notification> posted;
  };
  std::shared_ptr<State> state = std::make_shared<State>();
};

InProcessDistributedCenter::InProcessDistributedCenter() : impl_(std::make_unique<Impl>()) {}
InProcessDistributedCenter::~InProcessDistributedCenter() = default;

void InProcessDistributedCenter::post(const std::string& name,
                                      const std::string& object,
                                      store::PropertyList userInfo) {
  {
    std::lock_guard lock(impl_->state->mutex);
    impl_->state->posted.push_back(Notification{name, object, userInfo});
  }
  // With a weak pointer, a delivery still queued when the centre is destroyed does nothing.
  std::weak_ptr<Impl::State> weak = impl_->state;
  dispatch::MainQueue::shared().async([weak, name, object, userInfo = std::move(userInfo)]() {
    if (auto state = weak.lock())
      state->observers.post(name, object, userInfo);
  });
}

ObserverId InProcessDistributedCenter::addObserver(const std::string& name, Handler handler) {
  return impl_->state->observers.addObserver(name, std::move(handler));
}

void InProcessDistributedCenter::removeObserver(ObserverId id) {
  impl_->state->observers.removeObserver(id);
}

std::vector<Notification> InProcessDistributedCenter::posted() const {
  std::lock_guard lock(impl_->state->mutex);
  return impl_->state->posted;
}

// Empties the record only; deliveries already queued still reach the observers.
void InProcessDistributedCenter::clear() {
  std::lock_guard lock(impl_->state->mutex);
  impl_->state->posted.clear();
}

}  // namespace platform::notify
