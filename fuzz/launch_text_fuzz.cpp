// A request of arbitrary texts, written as the main program writes the session
// parameters (both forms), and read back by the session program's decoder: no crash, and
// the decoder's object equals the one written.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>

#include "session/engine/launch/HLVLaunchArgument.h"
#include "viewer/hostlist/HLVLaunch.h"

namespace {
std::optional<std::string> maybeText(FuzzedDataProvider& in) {
  if (!in.ConsumeBool())
    return std::nullopt;
  return in.ConsumeRandomLengthString(64);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  viewer::HLVRemoteAccessRequest r;
  for (auto* field :
       {&r.ownerTopicId, &r.machineId, &r.personalKey, &r.proxyTopic, &r.connectionBroker,
        &r.hostIp, &r.hostOs, &r.version, &r.osVersion, &r.sessionType, &r.viewerToken, &r.hostName,
        &r.userName, &r.password, &r.hostWithproxy, &r.hostPublicIp, &r.hostOsname, &r.hostOspass})
    *field = maybeText(in);
  if (in.ConsumeBool())
    r.isNewUser = in.ConsumeBool();
  if (in.ConsumeBool()) {
    std::vector<std::string> proxies;
    const int n = in.ConsumeIntegralInRange(0, 4);
    for (int i = 0; i < n; ++i)
      proxies.push_back(in.ConsumeRandomLengthString(16));
    r.proxies = proxies;
  }
  std::optional<viewer::UserPreferences> prefs;
  if (in.ConsumeBool()) {
    prefs.emplace();
    prefs->HolePunchingIp = maybeText(in);
    if (in.ConsumeBool())
      prefs->ShowToolbarNewState = in.ConsumeIntegral<std::int64_t>();
  }
  const auto object = viewer::viewerAccessObject(r, prefs);
  const auto line = viewer::launchStandardInputText(object);
  const auto argument = viewer::launchArgumentText(object);
  if (line.has_value() != argument.has_value())
    std::abort();
  if (!line)
    return 0;  // a text that is not UTF-8 is refused on both sides
  const std::string firstLine = line->substr(0, line->find('\n'));
  if (firstLine.size() + 1 != line->size())
    std::abort();
  if (session::decodeLaunchArgument(
          session::LaunchText(firstLine, session::LaunchSource::StandardInput)) != object)
    std::abort();
  if (session::decodeLaunchArgument(session::LaunchText(*argument)) != object)
    std::abort();
  return 0;
}
