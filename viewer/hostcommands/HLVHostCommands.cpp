/*
 * Turns a host record and the stored preferences into JSON command details, then into text for the
 * socket or a property list for programs on this computer. The detail builders pass optional
 * values through putIf, constructBroadCastJson wraps their result and messageText writes it out.
 * sendPersonalKey runs that whole path itself and picks one of its two callbacks by routeFor.
 * relayText works in the other direction, checking a received property list before it becomes
 * text. No state is kept between calls.
 */
#include "viewer/hostcommands/HLVHostCommands.h"

#include <QByteArray>
#include <QString>

#include "platform/text/Characters.h"
#include "viewer/core/HLVLocalizedKeys.h"
#include "viewer/core/HLVLogger.h"
#include "viewer/core/HLVNotificationNames.h"
#include "viewer/core/HLVNotificationPayloads.h"

namespace viewer::hostcommands {

namespace {

// An absent value drops the key instead of writing null; an empty string still counts as a value
// and is written.
void putIf(Json& j, const char* key, const std::optional<std::string>& value) {
  if (value)
    j[key] = *value;
}

// The member pointer lets one helper serve several fields. Missing preferences and an unset field
// both come back as nullopt, so callers need a single check.
std::optional<std::string> pref(const std::optional<UserPreferences>& p,
                                std::optional<std::string> UserPreferences::*field) {
  return p ? (*p).*field : std::nullopt;
}

// Missing preferences, an unset field and a stored false all count as false.
bool flag(const std::optional<UserPreferences>& p, std::optional<bool> UserPreferences::*field) {
  return p && ((*p).*field).value_or(false);
}

}  // namespace

HLVRoute routeFor(const std::optional<UserPreferences>& prefs) {
  const bool service = flag(prefs, &UserPreferences::isServiceEnabled);
  const bool instant = flag(prefs, &UserPreferences::IsInstanstAccessEnabled);
  const bool configured = flag(prefs, &UserPreferences::ConfiguredState);
  // Instant access selects the flag that decides: the service flag while it is off, the configured
  // flag while it is on. Service and instant on with configured off gives socket; service off with
  // the other two on gives suite.
  return (service && !instant) || (configured && instant) ? HLVRoute::suite : HLVRoute::socket;
}

Json constructBroadCastJson(const Json& details, const std::optional<HLVHost>& to) {
  Json j = Json::object();
  j["message_type"] = "MESSAGE_TO";
  if (to) {
    putIf(j, "to_machine_id", to->machine_id);
    putIf(j, "to_username", to->username);
  }
  j["message_details"] = details;
  return j;
}

Json removeHostMessage(const std::optional<HLVHost>& host) {
  Json details = Json::object();
  // The key stays in the object even for an unknown computer, as null. Both branches are spelled
  // as Json because the conditional needs one common type.
  details["machine_id"] = host && host->machine_id ? Json(*host->machine_id) : Json(nullptr);
  return {{"message_type", "REMOVE_HOST"}, {"details", details}};
}

// hostdesc comes from the target's record and computerName from the local preferences, so either
// can be missing without the other.
Json endSessionDetails(const HLVHost& host, const std::optional<UserPreferences>& prefs) {
  Json j = Json::object();
  j["type"] = "EndInsession";
  putIf(j, "hostdesc", host.host_name);
  putIf(j, "computerName", pref(prefs, &UserPreferences::HostDescription));
  return j;
}

Json restartDetails(const HLVHost& host, int mode, const std::optional<UserPreferences>& prefs) {
  Json j = Json::object();
  j["rtype"] = mode;
  j["type"] = "RemoteReboot";
  putIf(j, "hostdesc", host.host_name);
  putIf(j, "viewer_pt", pref(prefs, &UserPreferences::proxyTopic));
  return j;
}

Json renameDetails(const HLVHost& host,
                   const std::string& newName,
                   const std::optional<UserPreferences>& prefs) {
  Json j = Json::object();
  putIf(j, "hostdesc", host.host_name);
  // Written as given, untrimmed. Bytes that are not UTF-8 pass through here and are refused later,
  // when messageText writes the object.
  j["newname"] = newName;
  j["type"] = "updatename";
  putIf(j, "viewer_pt", pref(prefs, &UserPreferences::proxyTopic));
  return j;
}

std::optional<Json> personalKeyDetails(const HLVHost& host,
                                       const std::optional<UserPreferences>& prefs) {
  const auto key = pref(prefs, &UserPreferences::hostKey);
  if (!key)
    return std::nullopt;
  // The topic without its first four characters; a topic of four characters or fewer
  // leaves nothing to compare with.
  const std::string topic = pref(prefs, &UserPreferences::ProxyTopicHost).value_or("");
  // The cut counts characters as seen, not bytes: "abcdSECRET" gives "SECRET", and an accented
  // letter among the first four goes as a whole.
  const std::string defaultKey = platform::text::afterFirstGraphemes(topic, 4);
  const std::string send = *key == defaultKey ? std::string() : *key;
  Json j = Json::object();
  putIf(j, "hostdesc", host.host_name);
  j["type"] = "personalkey";
  // Base64 keeps the field plain ASCII, so a key with bytes that are not UTF-8 can still be
  // written as JSON. "SECRET" becomes "U0VDUkVU".
  j["pkeyset"] = QByteArray::fromStdString(send).toBase64().toStdString();
  return j;
}

// Unlike removeHostMessage, which carries its own message_type, this returns bare details, and an
// unknown machine_id is left out rather than null.
Json removalNotice(const HLVHost& host, const std::optional<UserPreferences>& prefs) {
  Json j = Json::object();
  putIf(j, "machine_id", host.machine_id);
  putIf(j, "hostdesc", host.host_name);
  j["type"] = "HostRemoved";
  putIf(j, "viewer_pt", pref(prefs, &UserPreferences::proxyTopic));
  return j;
}

// Works on a copy, so the caller's details keep the key for sending. Erasing by key throws on a
// value that is not an object, hence the check. Just the top level is searched, so pass the
// details and not the envelope around them.
Json detailsForLog(const Json& details) {
  Json j = details;
  if (j.is_object())
    j.erase("pkeyset");
  return j;
}

std::optional<std::string> messageText(const Json& message) {
  try {
    // With its default arguments dump is strict about UTF-8 and throws on a bad byte, such as a
    // name ending in 0xFF.
    return message.dump();
  } catch (const nlohmann::json::exception&) {
    print("host command not sent: its message cannot be written as JSON");
    return std::nullopt;
  }
}

platform::store::PropertyList toPayload(const Json& json) {
  using platform::store::PropertyList;
  switch (json.type()) {
    case Json::value_t::string:
      return PropertyList(json.get<std::string>());
    case Json::value_t::boolean:
      return PropertyList(json.get<bool>());
    // An int put into Json is stored as signed while a parsed non-negative number is stored as
    // unsigned; both become the same integer kind.
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return PropertyList(json.get<std::int64_t>());
    case Json::value_t::number_float:
      return PropertyList(json.get<double>());
    case Json::value_t::array: {
      PropertyList::Array a;
      for (const auto& v : json)
        a.push_back(toPayload(v));
      return PropertyList(std::move(a));
    }
    case Json::value_t::object: {
      PropertyList d = PropertyList::dict();
      // Null members are dropped before the recursion. A null inside an array instead reaches the
      // default case and keeps its place, so the elements after it do not shift.
      for (auto it = json.begin(); it != json.end(); ++it)
        if (!it.value().is_null())
          d.set(it.key(), toPayload(it.value()));
      return d;
    }
    default:
      return PropertyList();
  }
}

std::optional<std::string> relayText(const platform::store::PropertyList& userInfo) {
  const auto* type = userInfo.find("message_type");
  // Each test guards the next: a missing key stops before type is dereferenced, and a type that is
  // not a string stops before its text is compared.
  if (!userInfo.isDict() || !type || !type->asString() || *type->asString() != "MESSAGE_TO") {
    print("broadcastMessege dropped: not a MESSAGE_TO dictionary");
    return std::nullopt;
  }
  const auto json = payloadToJson(userInfo);
  if (!json) {
    print("broadcastMessege dropped: a value has no JSON form");
    return std::nullopt;
  }
  auto text = messageText(*json);
  if (!text)
    return std::nullopt;
  // The limit counts bytes of the written text, so it can be tested only after the dump. Exactly
  // kMaxRelayBytes still passes.
  if (text->size() > kMaxRelayBytes) {
    print({"broadcastMessege dropped: larger than", std::to_string(kMaxRelayBytes), "bytes"});
    return std::nullopt;
  }
  return text;
}

HLVRenameCheck checkComputerName(const std::string& candidate,
                                 const std::vector<HLVHost>& allComputers) {
  // Looked up first but reported last: a name that is both taken and malformed gets the malformed
  // result.
  bool inUse = false;
  for (const auto& h : allComputers)
    if (h.host_name && QString::fromStdString(*h.host_name).trimmed().toStdString() == candidate) {
      inUse = true;
      break;
    }
  // Spaces are taken out for the empty and character checks only, which makes them legal inside a
  // name. The length check below counts them: 25 letters, a space and 25 letters make 51 and are
  // refused.
  std::string compact;
  for (const char c : candidate)
    if (c != ' ')
      compact += c;
  if (compact.empty())
    return HLVRenameCheck::empty;
  if (platform::text::graphemeCount(candidate) > 50)
    return HLVRenameCheck::tooLong;
  // Going byte by byte is enough, because each byte of a multi-byte UTF-8 character is 0x80 or
  // higher and falls outside these ranges.
  for (const unsigned char c : compact) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-' || c == '\'';
    if (!ok)
      return HLVRenameCheck::characters;
  }
  return inUse ? HLVRenameCheck::inUse : HLVRenameCheck::accepted;
}

const char* renameMessageKey(HLVRenameCheck check) {
  switch (check) {
    case HLVRenameCheck::tooLong:
      return HLVConstants::HostList::computerNameLengthExceededError.key;
    case HLVRenameCheck::characters:
      return HLVConstants::HostList::computerANmeInavlidcharacterError.key;
    case HLVRenameCheck::inUse:
      return HLVConstants::HostList::computerNameAlreadyInUseError.key;
    // Two different results share this empty key, so a caller must look at the check itself to
    // tell them apart.
    default:
      return "";
  }
}

void sendPersonalKey(
    const HLVHost& target,
    const std::optional<UserPreferences>& prefs,
    const std::function<void(const std::string& text)>& writeToSocket,
    const std::function<void(const std::string& name, platform::store::PropertyList userInfo)>&
        postToSuite) {
  const auto details = personalKeyDetails(target, prefs);
  if (!details)
    return;
  if (routeFor(prefs) == HLVRoute::suite) {
    // A target other than this computer ends the call here, with no fallback to the socket.
    // Without preferences routeFor gives socket, so prefs is present at this point.
    if (target.machine_id != (prefs ? prefs->uniqueId : std::nullopt))
      return;
    HLVLogger::log("SELFKEYSET: " + detailsForLog(*details).dump());
    if (postToSuite)
      postToSuite(HLVNotificationNames::selfKeySet, toPayload(*details));
    return;
  }
  HLVLogger::log("messageToBroadcast: " + detailsForLog(*details).dump());
  // Only this route adds the envelope with the target's ids; the suite is handed the bare details.
  if (const auto text = messageText(constructBroadCastJson(*details, target)))
    if (writeToSocket)
      writeToSocket(*text);
}

}  // namespace viewer::hostcommands
