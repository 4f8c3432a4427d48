#pragma once
// Notifications between processes of the same user: D-Bus signals on the session bus,
// object path "/com/halvane/Notifications", interface "com.halvane.Notifications",
// signal Posted(s name, s object, a{sv} userInfo). Values keep their kinds: text s,
// integer x, real d, Boolean b, dictionary a{sv}, array av, data ay; a date travels as d
// (seconds since 1970) and arrives as a real. Observers run on the main queue. A signal
// whose sender runs as another Unix user is dropped.
#include <memory>
#include <string>
#include <vector>

#include "platform/notify/LocalCenter.h"

namespace platform::notify {

class DistributedCenter {
 public:
  virtual ~DistributedCenter() = default;
  virtual void post(const std::string& name, const std::string& object = {},
                    store::PropertyList userInfo = {}) = 0;
  // Observers of our own posts are called too (as on the platform we stand in for).
  virtual ObserverId addObserver(const std::string& name, Handler handler) = 0;
  virtual void removeObserver(ObserverId id) = 0;
  // Waits until everything posted so far has left the process (the exit paths post and
  // then end the process at once).
  virtual void flush() {}

  // The process-wide centre: the D-Bus one, created on first use; tests may replace it.
  static DistributedCenter& shared();
  static void setShared(std::shared_ptr<DistributedCenter> center);
};

// The session-bus centre. Needs a QCoreApplication for delivery of observed signals.
// When no session bus answers, posts are dropped (with a console warning once).
std::shared_ptr<DistributedCenter> makeDBusDistributedCenter();

// In-process stand-in for tests: post() records and delivers to observers through the
// main queue.
class InProcessDistributedCenter : public DistributedCenter {
 public:
  InProcessDistributedCenter();
  ~InProcessDistributedCenter() override;
  void post(const std::string& name, const std::string& object = {},
            store::PropertyList userInfo = {}) override;
  ObserverId addObserver(const std::string& name, Handler handler) override;
  void removeObserver(ObserverId id) override;
  // Everything posted so far, in order.
  std::vector<Notification> posted() const;
  void clear();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::notify
