// Any broker message through the envelope, the body records, the dispatcher and the merge,
// with a shell that does nothing and a temporary root: nothing may crash, and whatever was
// announced is a whole directory.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/dispatch/MainQueue.h"
#include "platform/notify/DistributedCenter.h"
#include "viewer/core/HLVUserPrefManager.h"
#include "viewer/hostdirectory/HLVHostListManager.h"

namespace {

std::shared_ptr<platform::dispatch::ManualMainQueue> gMain;

void setUpOnce() {
  static bool done = false;
  if (done)
    return;
  done = true;
  char dir[] = "/tmp/halvane-broker-fuzz-XXXXXX";
  if (!mkdtemp(dir))
    std::abort();
  setenv("HALVANE_ROOT", dir, 1);
  gMain = std::make_shared<platform::dispatch::ManualMainQueue>();
  platform::dispatch::MainQueue::setShared(gMain);
  platform::notify::DistributedCenter::setShared(
      std::make_shared<platform::notify::InProcessDistributedCenter>());
  auto& prefs = viewer::HLVUserPrefManager::shared();
  std::filesystem::create_directories(std::filesystem::path(prefs.userPrefPlist()).parent_path());
  prefs.setUserType(std::string("Sub User"));
  prefs.setMachineId(std::string("self"));
  prefs.setShowDesktopNotifications(true);
  // Messages reach the dispatcher only while the feed is on; no socket is opened.
  viewer::HLVHostListManager::shared().setSocketStarter(
      [](viewer::HLVWebSocket&, const std::string&) {});
  viewer::HLVHostListManager::shared().isConnectionON = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  setUpOnce();
  auto& manager = viewer::HLVHostListManager::shared();
  const std::string text(reinterpret_cast<const char*>(data), size);
  manager.receiveForTesting(text);
  manager.drain();
  gMain->runPending();
  const auto snap = manager.snapshot();
  for (const auto& g : snap->groups())
    if (g.team_id == std::optional<std::string>("-2") && g.hosts && g.hosts->size() > 10)
      std::abort();
  // Keep the directory small between inputs.
  if (snap->allComputers().size() > 1000)
    manager.resetDirectory(), manager.isConnectionON = true;
  return 0;
}
