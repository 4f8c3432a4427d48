/*
 * Builds the texts that the two started programs receive. For a session, request fields and
 * preferences become a JSON object, some values percent-encoded on the way in, and that object is
 * then written either as an encoded argument or as one line for standard input. For the helper, an
 * argument list is split into an argument vector and lines of secrets. The functions share no
 * state, and bad input shows up as an empty optional or false, not as an exception from the JSON
 * writer.
 */
#include "viewer/hostlist/HLVLaunch.h"

#include "config/HalvaneBuildSettings.h"
#include "viewer/webservice/HLVFormEncoding.h"

namespace viewer {

namespace {

bool isAsciiSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Length of a Unicode white-space character (or line break) beginning at s[i], 0 if none.
std::size_t unicodeSpaceAt(std::string_view s, std::size_t i) {
  // char may be signed, and a byte such as 0xC2 would then compare as a negative number.
  const auto u = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  if (isAsciiSpace(u(i)))
    return 1;
  if (i + 1 < s.size() && u(i) == 0xC2 && (u(i + 1) == 0x85 || u(i + 1) == 0xA0))
    return 2;
  if (i + 2 < s.size()) {
    const unsigned a = u(i), b = u(i + 1), c = u(i + 2);
    if (a == 0xE1 && b == 0x9A && c == 0x80)
      return 3;
    // These third bytes cover U+2000 to U+200A, the line and paragraph separators U+2028 and
    // U+2029, and U+202F.
    if (a == 0xE2 && b == 0x80 && ((c >= 0x80 && c <= 0x8A) || c == 0xA8 || c == 0xA9 || c == 0xAF))
      return 3;
    if (a == 0xE2 && b == 0x81 && c == 0x9F)
      return 3;
    if (a == 0xE3 && b == 0x80 && c == 0x80)
      return 3;
  }
  return 0;
}

// Where the last character of a UTF-8 text begins.
std::size_t lastCharacterStart(std::string_view s) {
  // The text must not be empty, or size() - 1 wraps around. Bytes of the form 10xxxxxx continue a
  // character, so for C3 A9 the loop steps back from index 1 to 0.
  std::size_t i = s.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80)
    --i;
  return i;
}

template <class T>
void put(nlohmann::json& object, const char* key, const std::optional<T>& value) {
  if (value)
    object[key] = *value;
}

std::optional<std::string> dumped(const nlohmann::json& object, int indent) {
  try {
    // The strict handler makes dump throw on invalid UTF-8 instead of replacing or dropping bytes,
    // and the catch turns that into an empty result.
    return object.dump(indent, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::string reservedCharacterEncoded(std::string_view text) {
  return form::reservedCharacterEncoded(text);
}

std::string trimmedWhitespace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t n = unicodeSpaceAt(text, begin);
    if (n == 0)
      break;
    begin += n;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t start = lastCharacterStart(text.substr(0, end));
    // The space must fill the last character exactly: with "x" and E3 80 80, end is 4 and start is
    // 1, the length 3 matches, and end moves to 1. A start before begin can occur when stray
    // continuation bytes follow a trimmed space; the loop then stops.
    if (start < begin || unicodeSpaceAt(text.substr(0, end), start) != end - start)
      break;
    end = start;
  }
  return std::string(text.substr(begin, end - begin));
}

std::string fallbackHolePunchingAddress() {
  return halvane::build::kHolePunchingId;
}

nlohmann::json viewerAccessObject(const HLVRemoteAccessRequest& r,
                                  const std::optional<UserPreferences>& preferences) {
  nlohmann::json o = nlohmann::json::object();
  const auto encodedTrimmed =
      [](const std::optional<std::string>& v) -> std::optional<std::string> {
    if (!v)
      return std::nullopt;
    // Trimming has to come first: " a@b " becomes "a@b" and then "a%40b", whereas encoded spaces
    // would be "%20" and no longer trimmed.
    return reservedCharacterEncoded(trimmedWhitespace(*v));
  };
  const auto encoded = [](const std::optional<std::string>& v) -> std::optional<std::string> {
    if (!v)
      return std::nullopt;
    return reservedCharacterEncoded(*v);
  };
  put(o, "user_name", encodedTrimmed(r.userName));
  put(o, "password", encodedTrimmed(r.password));
  std::string holePunching = fallbackHolePunchingAddress();
  if (preferences && preferences->HolePunchingIp && !preferences->HolePunchingIp->empty())
    holePunching = *preferences->HolePunchingIp;
  o["holepunching_ip"] = holePunching;
  put(o, "host_key", encoded(r.personalKey));
  // Only an explicit false gives 0; an absent value counts as a new user.
  o["new_user"] = (!r.isNewUser || *r.isNewUser) ? 1 : 0;
  put(o, "session_type", r.sessionType);
  put(o, "viewer_token", r.viewerToken);
  put(o, "proxy_topic", r.proxyTopic);
  put(o, "connection_broker", r.connectionBroker);
  put(o, "host_ip", r.hostIp);
  put(o, "host_os", r.hostOs);
  put(o, "host_version", r.version);
  put(o, "owner_topicid", r.ownerTopicId);
  put(o, "host_machineid", r.machineId);
  put(o, "host_osversion", r.osVersion);
  std::int64_t toolbar = 1;
  if (preferences && preferences->ShowToolbarNewState)
    toolbar = *preferences->ShowToolbarNewState;
  o["toolbar_state"] = toolbar;
  put(o, "host_name", encoded(r.hostName));
  put(o, "host_proxies", r.proxies);
  put(o, "host_withproxy", r.hostWithproxy);
  put(o, "host_publicip", r.hostPublicIp);
  put(o, "hostOsname", encoded(r.hostOsname));
  put(o, "hostOspass", r.hostOspass);
  return o;
}

std::optional<std::string> launchArgumentText(const nlohmann::json& object) {
  if (!object.is_object())
    return std::nullopt;
  auto text = dumped(object, 2);
  if (!text)
    return std::nullopt;
  // Values encoded earlier are encoded again here, so "a%40b" ends as "a%2540b". A reader has to
  // decode the whole text once before parsing the JSON.
  return reservedCharacterEncoded(*text);
}

std::optional<std::string> launchStandardInputText(const nlohmann::json& object) {
  if (!object.is_object())
    return std::nullopt;
  auto text = dumped(object, -1);
  if (!text)
    return std::nullopt;
  // With indent -1 the writer adds no line breaks, and breaks inside strings are escaped, so this
  // is the only raw one.
  return *text + "\n";
}

HLVHelperCommand helperCommand(const std::vector<HLVHelperArgument>& arguments) {
  HLVHelperCommand command;
  for (const HLVHelperArgument& a : arguments) {
    // Each "-" put here pairs with one line of input. An absent secret adds an empty argument and
    // no line: "key", absent, "token" gives "-", "", "-" and "key\ntoken\n".
    if (a.secret && a.value) {
      command.args.emplace_back("-");
      command.standardInput += *a.value + "\n";
    } else {
      command.args.push_back(a.value.value_or(std::string()));
    }
  }
  return command;
}

bool helperSecretsFitOnLines(const std::vector<HLVHelperArgument>& arguments) {
  for (const HLVHelperArgument& a : arguments) {
    // An empty secret fits, as an empty line. Plain values may hold line breaks because they stay
    // in the argument vector.
    if (a.secret && a.value && a.value->find_first_of("\r\n") != std::string::npos)
      return false;
  }
  return true;
}

}  // namespace viewer
