#pragma once
// Commands to a computer of the account outside a session: their details, the "MESSAGE_TO"
// envelope the broker relays, the route (the host-list socket, or the host-side programs of
// this computer when it runs the host service), the removal messages, the personal key's
// form, the relay of the session program's own messages, and the check of a new computer
// name.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/store/PropertyList.h"
#include "viewer/core/UserPreferences.h"
#include "viewer/hostdirectory/HLVHost.h"

namespace viewer::hostcommands {

using Json = nlohmann::json;

enum class HLVRoute { socket, suite };
// The suite carries a command when this computer runs the host service: the service is on
// and instant access is not, or it is set up as a host and instant access is on.
HLVRoute routeFor(const std::optional<UserPreferences>& prefs);

// {"message_type": "MESSAGE_TO", "to_machine_id", "to_username", "message_details"}; the
// addressing keys are left out when the computer lacks the value.
Json constructBroadCastJson(const Json& details, const std::optional<HLVHost>& to);
// {"message_type": "REMOVE_HOST", "details": {"machine_id": id or null}}.
Json removeHostMessage(const std::optional<HLVHost>& host);

Json endSessionDetails(const HLVHost& host, const std::optional<UserPreferences>& prefs);
// mode 1 restart, 2 restart in safe mode ("rtype" a number).
Json restartDetails(const HLVHost& host, int mode, const std::optional<UserPreferences>& prefs);
Json renameDetails(const HLVHost& host,
                   const std::string& newName,
                   const std::optional<UserPreferences>& prefs);
// Nothing when no key is stored. The key equal to the host topic without its first four
// characters goes as the empty text; "pkeyset" is the key in Base64.
std::optional<Json> personalKeyDetails(const HLVHost& host,
                                       const std::optional<UserPreferences>& prefs);
// The removal notice to the removed computer.
Json removalNotice(const HLVHost& host, const std::optional<UserPreferences>& prefs);

// The stored personal key sent to the computer whose key changed: to this computer's
// host-side programs when they carry commands (never to another computer's), else written
// for the broker to the host-list socket. Nothing goes when no key is stored; the key never
// reaches the log.
void sendPersonalKey(
    const HLVHost& target,
    const std::optional<UserPreferences>& prefs,
    const std::function<void(const std::string& text)>& writeToSocket,
    const std::function<void(const std::string& name, platform::store::PropertyList userInfo)>&
        postToSuite);

// The details as they may be logged: a personal key never is.
Json detailsForLog(const Json& details);
// Compact JSON text; nothing (and a log line without the content) when it cannot be
// written, so that nothing is sent in its place.
std::optional<std::string> messageText(const Json& message);

// The distributed notifications' payload with the values' kinds kept (numbers stay
// numbers, null stays in JSON's place as an empty text is not the same thing: null keys are
// left out of a dictionary).
platform::store::PropertyList toPayload(const Json& json);

// The session program's "broadcastMessege" relayed to the broker: only a dictionary whose
// "message_type" is "MESSAGE_TO", at most kMaxRelayBytes once written; its text unchanged,
// or nothing (with a log line that never holds its content).
inline constexpr std::size_t kMaxRelayBytes = 64 * 1024;
std::optional<std::string> relayText(const platform::store::PropertyList& userInfo);

// The check of a new computer name as the user types it.
enum class HLVRenameCheck { accepted, empty, tooLong, characters, inUse };
HLVRenameCheck checkComputerName(const std::string& candidate,
                                 const std::vector<HLVHost>& allComputers);
// The message key of a refusal ("" for accepted and empty).
const char* renameMessageKey(HLVRenameCheck check);

}  // namespace viewer::hostcommands
