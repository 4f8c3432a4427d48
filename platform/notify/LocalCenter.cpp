/*
 * Delivers named notifications within the process, on the posting thread and in the order the
 * observers were added. One mutex guards the observer list, the set of live ids and the id
 * counter. A post copies the matching entries under that lock, then asks the live set again before
 * each call. Both forms of post build a Notification and take this one path.
 */
#include "platform/notify/LocalCenter.h"

#include <mutex>
#include <unordered_set>
#include <utility>
#include <vector>

namespace platform::notify {

struct LocalCenter::Impl {
  struct Entry {
    ObserverId id;
    std::string name;
    // Shared with posts in progress: a handler that removes itself stays alive until its call has
    // returned.
    std::shared_ptr<Handler> handler;
  };
  std::mutex mutex;
  std::vector<Entry> entries;  // in the order of addition
  // Holds the same ids as entries, so that deliver() can check one without walking the list.
  std::unordered_set<ObserverId> live;
  ObserverId nextId = 1;
};

LocalCenter::LocalCenter() : impl_(std::make_unique<Impl>()) {}
LocalCenter::~LocalCenter() = default;

LocalCenter& LocalCenter::shared() {
  static LocalCenter center;
  return center;
}

ObserverId LocalCenter::addObserver(const std::string& name, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  // Ids count up from 1, so 0 fits no observer and a stale id can't remove a later one.
  const ObserverId id = impl_->nextId++;
  impl_->entries.push_back({id, name, std::make_shared<Handler>(std::move(handler))});
  impl_->live.insert(id);
  return id;
}

void LocalCenter::removeObserver(ObserverId id) {
  std::lock_guard lock(impl_->mutex);
  if (impl_->live.erase(id) == 0)
    return;
  std::erase_if(impl_->entries, [id](const Impl::Entry& e) { return e.id == id; });
}

void LocalCenter::post(const std::string& name,
                       const std::string& object,
                       store::PropertyList userInfo) {
  deliver(Notification{name, object, std::move(userInfo)});
}

void LocalCenter::postValue(const std::string& name,
                            store::PropertyList objectValue,
                            store::PropertyList userInfo) {
  deliver(Notification{name, {}, std::move(userInfo), std::move(objectValue)});
}

void LocalCenter::deliver(const Notification& note) {
  const std::string& name = note.name;
  // Observers run without the lock held, so they may post, add and remove freely. Those
  // added during this post wait for the next one; those removed before their turn are
  // skipped.
  std::vector<std::pair<ObserverId, std::shared_ptr<Handler>>> targets;
  {
    std::lock_guard lock(impl_->mutex);
    for (const Impl::Entry& e : impl_->entries) {
      if (e.name == name)
        targets.emplace_back(e.id, e.handler);
    }
  }
  if (targets.empty())
    return;
  for (const auto& [id, handler] : targets) {
    {
      std::lock_guard lock(impl_->mutex);
      if (impl_->live.count(id) == 0)
        continue;
    }
    // Calling an empty std::function would throw.
    if (*handler)
      (*handler)(note);
  }
}

}  // namespace platform::notify
