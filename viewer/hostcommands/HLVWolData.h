#pragma once
// The Wake-on-LAN description of a computer ("kind|hardware address|mediator|..."), read
// without any other part of the program so that it can be fuzzed on its own.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace viewer::hostcommands {

enum class HLVWakeKind { mediator, remoteIp, other };
// "1..." wakes through a mediator, "2..." by remote address; anything else (or none) is
// another kind.
HLVWakeKind wakeKind(const std::optional<std::string>& wol);

// The fields at "|", empty ones kept (the tool's reading) or dropped (the mediator test's).
std::vector<std::string> wolFields(std::string_view wol, bool keepEmpty);

// The wake tool's one argument: the description's hardware address as six colon-separated
// pairs. Twelve hexadecimal digits get their colons; six colon-separated pairs pass as they
// are. Anything else is refused with the reason, and the tool is not run (a leading "-"
// would be an option to it).
struct HLVWolArgument {
  std::optional<std::string> mac;
  std::string refusal;  // why there is none
};
HLVWolArgument wolMacArgument(const std::optional<std::string>& wolData);

// Whether this computer (its id) is one of the description's mediators (fields from 2 on).
bool isMediator(const std::optional<std::string>& wol, const std::optional<std::string>& id);

}  // namespace viewer::hostcommands
