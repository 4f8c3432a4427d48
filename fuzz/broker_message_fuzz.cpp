// Any broker message through the envelope, the body records, the dispatcher and the merge,
// with a shell that does nothing and a temporary root: nothing may crash, and whatever was
// announced is a whole directory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "fuzz/DirectoryFuzzSupport.h"
#include "viewer/core/HLVUserPrefManager.h"
#include "viewer/hostdirectory/HLVHostListManager.h"

namespace {

std::shared_ptr<platform::dispatch::ManualMainQueue> gMain;

void setUpOnce() {
  if (gMain)
    return;
  gMain = fuzz::setUpDirectory("/tmp/halvane-broker-fuzz-XXXXXX");
  auto& prefs = viewer::HLVUserPrefManager::shared();
  prefs.setUserType(std::string("Sub User"));
  prefs.setMachineId(std::string("self"));
  prefs.setShowDesktopNotifications(true);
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
