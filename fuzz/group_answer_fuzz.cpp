// Any answer body of the group fetch through the typed envelope and into the merge, as the
// fetch's completion does: nothing may crash, and an answer that does not read merges with
// no account groups.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/DirectoryFuzzSupport.h"
#include "viewer/hostdirectory/HLVHostListManager.h"
#include "viewer/webservice/HLVCoder.h"
#include "viewer/webservice/HLVResponse.h"

namespace {

std::shared_ptr<platform::dispatch::ManualMainQueue> gMain;

void setUpOnce() {
  if (gMain)
    return;
  gMain = fuzz::setUpDirectory("/tmp/halvane-group-fuzz-XXXXXX");
  viewer::HLVHostListManager::shared().receiveForTesting(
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
