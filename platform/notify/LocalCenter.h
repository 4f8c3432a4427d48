#pragma once
// In-process notifications: observers run synchronously on the poster's thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/store/PropertyList.h"

namespace platform::notify {

struct Notification {
  std::string name;
  std::string object;            // the sender's object text, often empty
  store::PropertyList userInfo;  // a Dict or None
  // An object that is a value rather than a sender (a Boolean number, say); None when the
  // poster gave none.
  store::PropertyList objectValue = {};
};

using ObserverId = std::uint64_t;
using Handler = std::function<void(const Notification&)>;

class LocalCenter {
 public:
  LocalCenter();
  ~LocalCenter();
  static LocalCenter& shared();

  ObserverId addObserver(const std::string& name, Handler handler);
  void removeObserver(ObserverId id);
  // Calls every observer of name, in the order they were added. An observer may add or
  // remove observers while it runs.
  void post(const std::string& name,
            const std::string& object = {},
            store::PropertyList userInfo = {});
  // The same with a value as the notification's object.
  void postValue(const std::string& name,
                 store::PropertyList objectValue,
                 store::PropertyList userInfo = {});

 private:
  void deliver(const Notification& note);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::notify
