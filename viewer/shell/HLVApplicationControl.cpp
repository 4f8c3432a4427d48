#include "viewer/shell/HLVApplicationControl.h"

#include <QCoreApplication>

#include <mutex>

#include "platform/dispatch/MainQueue.h"

namespace viewer {
namespace {
std::mutex& mutex() {
  static std::mutex m;
  return m;
}
std::function<void()>& handler() {
  static std::function<void()> h;
  return h;
}
}  // namespace

void HLVApplicationControl::terminate() {
  std::function<void()> h;
  {
    std::lock_guard<std::mutex> lock(mutex());
    h = handler();
  }
  if (h) {
    h();
    return;
  }
  platform::dispatch::MainQueue::shared().async([] { QCoreApplication::quit(); });
}

void HLVApplicationControl::setTerminateHandler(std::function<void()> h) {
  std::lock_guard<std::mutex> lock(mutex());
  handler() = std::move(h);
}

}  // namespace viewer
