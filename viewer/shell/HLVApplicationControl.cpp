#include "viewer/shell/HLVApplicationControl.h"

#include <QCoreApplication>

#include <atomic>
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
std::atomic<bool>& quitting() {
  static std::atomic<bool> q{false};
  return q;
}
}  // namespace

bool HLVApplicationControl::beginQuit() {
  return !quitting().exchange(true);
}

bool HLVApplicationControl::isQuitting() {
  return quitting().load();
}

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
  // exit(), not quit(): quit() first asks every window to close and gives up when one
  // declines, which left the program running behind an open file-transfer window.
  platform::dispatch::MainQueue::shared().async([] { QCoreApplication::exit(0); });
}

void HLVApplicationControl::setTerminateHandler(std::function<void()> h) {
  std::lock_guard<std::mutex> lock(mutex());
  handler() = std::move(h);
  quitting() = false;
}

}  // namespace viewer
