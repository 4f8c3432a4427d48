// Any answer body of the group fetch through the typed envelope and into the merge, as the
// fetch's completion does: nothing may crash, and an answer that does not read merges with
// no account groups.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/MainQueue.h"
#include "platform/notify/DistributedCenter.h"
#include "viewer/core/HLVUserPrefManager.h"
#include "viewer/hostdirectory/HLVHostListManager.h"
#include "viewer/webservice/HLVCoder.h"
#include "viewer/webservice/HLVResponse.h"

namespace {

std::shared_ptr<platform::dispatch::ManualMainQueue> gMain;

void setUpOnce() {
  static bool done = false;
  if (done)
    return;
  done = true;
  char dir[] = "/tmp/halvane-group-fuzz-XXXXXX";
  if (!mkdtemp(dir))
    std::abort();
  setenv("HALVANE_ROOT", dir, 1);
  gMain = std::make_shared<platform::dispatch::ManualMainQueue>();
  platform::dispatch::MainQueue::setShared(gMain);
  platform::notify::DistributedCenter::setShared(
      std::make_shared<platform::notify::InProcessDistributedCenter>());
  auto& prefs = viewer::HLVUserPrefManager::shared();
  std::filesystem::create_directories(std::filesystem::path(prefs.userPrefPlist()).parent_path());
  auto& manager = viewer::HLVHostListManager::shared();
  manager.setSocketStarter([](viewer::HLVWebSocket&, const std::string&) {});
  manager.isConnectionON = true;
  manager.receiveForTesting(
      R"({"type":"host_details","host_details":[{"host_name":"a","machine_id":"1",)"
      R"("host_status":"1","group_info":"7"},{"host_name":"b","machine_id":"2",)"
      R"("host_status":"0","group_info":"-1","viewer_session_close_time":"x"}]})");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  setUpOnce();
  auto& manager = viewer::HLVHostListManager::shared();
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto answer =
      viewer::HLVCoder().decode<viewer::HLVJSONReponse<std::vector<viewer::HLVHostGroup>>>(text);
  std::vector<viewer::HLVHostGroup> groups;
  if (answer && answer->status == std::optional<std::string>("OK") && answer->message)
    groups = *answer->message;
  const bool readable = !groups.empty();
  manager.receiveGroupsForTesting(std::move(groups));
  gMain->runPending();
  const auto snap = manager.snapshot();
  // The default group is always there; without account groups it is all (besides recent).
  bool sawDefault = false;
  for (const auto& g : snap->groups())
    sawDefault = sawDefault || g.team_id == std::optional<std::string>("-1");
  if (!sawDefault)
    std::abort();
  if (!readable && snap->groups().size() > 2)
    std::abort();
  return 0;
}
