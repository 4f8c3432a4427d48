#pragma once
// One running copy of a program per user session. The first copy owns a well-known name on
// the session bus and answers Activate() there; a later copy finds the name taken, asks the
// owner to show itself and ends.
#include <QObject>
#include <QString>

#include <functional>
#include <string>

namespace platform::system {

class SingleInstance : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "com.halvane.Viewer")

 public:
  static constexpr const char* kViewerName = "com.halvane.Viewer";
  static constexpr const char* kObjectPath = "/com/halvane/Viewer";

  enum class Outcome {
    first,           // we own the name; onActivate runs on each later start
    otherActivated,  // another copy owns it and was asked to show itself
    noBus,           // no session bus: go on as the only copy
  };

  // busAddress empty: the session bus. onActivate runs in this thread's event loop.
  SingleInstance(std::function<void()> onActivate,
                 std::string serviceName = kViewerName,
                 std::string busAddress = {});
  ~SingleInstance() override;

  // Tries to become the one copy; at most once.
  Outcome claim();

 public slots:
  // Called over the bus by a later start.
  Q_SCRIPTABLE void Activate();

 private:
  std::function<void()> onActivate_;
  QString serviceName_;
  QString connectionName_;
  bool registered_ = false;
};

}  // namespace platform::system
