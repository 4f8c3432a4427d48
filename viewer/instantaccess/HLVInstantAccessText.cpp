/*
 * Holds the text and data rules of one-time access: checking what the user typed, remembering
 * partner IDs, drawing keys, reading back-end and broker messages, and building the broker
 * address, session record and helper arguments. Apart from the replaceable random source, the
 * functions keep no state and work on their arguments alone. The readers return an empty optional
 * for input they cannot use, so callers test the result before going on. The random functions do
 * the same when no random number can be had, and no fixed value takes its place.
 */
#include "viewer/instantaccess/HLVInstantAccessText.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <functional>

#include <nlohmann/json.hpp>

#include "platform/text/Characters.h"
#include "platform/text/Utf16Cut.h"
#include "viewer/core/HLVRecord.h"
#include "viewer/core/controls/HLVRemoveDuplicates.h"
#include "viewer/webservice/HLVFormEncoding.h"
#include "viewer/webservice/HLVInstantAccessRecords.h"

namespace viewer::instant {
namespace {

// Split at every ":", empty pieces dropped, pieces as received; at most limit of them.
std::vector<std::string_view> rawFields(std::string_view message, std::size_t limit) {
  // For example "a::b:c" with limit 2 gives "a" and "b", and the rest is left out. The pieces are
  // views into message and must not outlive it.
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (out.size() < limit && start <= message.size()) {
    const std::size_t colon = message.find(':', start);
    const std::size_t end = colon == std::string_view::npos ? message.size() : colon;
    if (end > start)
      out.push_back(message.substr(start, end - start));
    if (colon == std::string_view::npos)
      break;
    start = colon + 1;
  }
  return out;
}

}  // namespace

std::string lowerTrimmed(std::string_view text) {
  std::string out = trimmedField(text);
  // Going through unsigned char matters: std::tolower is undefined for negative values, which
  // bytes above 127 become where char is signed. It works byte by byte, so multi-byte UTF-8
  // letters are not folded as letters.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The first failed check decides the message, so the order counts: the ID comes before the key,
// and an empty key gets its own text before the minimum length is tested. Lengths are counted in
// graphemes, so an accented letter is one character however many bytes it takes.
std::optional<Problem> validateFields(std::string_view accessId,
                                      std::string_view key,
                                      const std::optional<std::string>& ownInstantId) {
  if (accessId.empty())
    return Problem{"ENTER_PARTNER_ID", Focus::accessId};
  using platform::text::graphemeCount;
  if (graphemeCount(accessId) > kMaxAccessIdLength)
    return Problem{"PARTNER_ID_IS_TOO_LONG", Focus::none};
  if (ownInstantId && accessId == *ownInstantId)
    return Problem{"YOU_CANNOT_ACCESS_YOUR_OWN_MACHINE", Focus::none};
  if (key.empty())
    return Problem{"INSTANT_ACCESS_ENTER_VALID_KEY", Focus::key};
  if (graphemeCount(key) > kMaxKeyLength)
    return Problem{"INSTANT_ACCESS_INVALID_KEY", Focus::none};
  if (graphemeCount(key) < kMinKeyLength)
    return Problem{"INSTANT_ACCESS_MIN_CHAR_KEY", Focus::none};
  return std::nullopt;
}

std::vector<std::string> completionItems(
    std::string_view typed,
    const std::optional<std::vector<std::string>>& remembered) {
  // The typed text is always the first item, even when nothing matches. Typing "ab" with "ABC" and
  // "xab" remembered gives "ab", "ABC": matching ignores case, but the IDs come back as they were
  // stored.
  std::vector<std::string> items{std::string(typed)};
  if (typed.empty() || !remembered)
    return items;
  const std::string prefix = lowerTrimmed(typed);
  std::vector<std::string> kept;
  for (const auto& id : *remembered) {
    if (lowerTrimmed(id).starts_with(prefix))
      kept.push_back(id);
  }
  kept = viewer::removeDuplicates(kept, std::equal_to<>());
  items.insert(items.end(), kept.begin(), kept.end());
  return items;
}

std::optional<std::vector<std::string>> rememberedAfter(
    const std::optional<std::vector<std::string>>& remembered,
    const std::string& id) {
  // An empty result means the ID is already in the list and there is nothing to save; otherwise
  // the result is the whole new list. The comparison uses lowerTrimmed, while the ID is stored as
  // given.
  if (!remembered || remembered->empty())
    return std::vector<std::string>{id};
  const std::string wanted = lowerTrimmed(id);
  for (const auto& entry : *remembered)
    if (lowerTrimmed(entry) == wanted)
      return std::nullopt;
  auto list = *remembered;
  list.push_back(id);
  return list;
}

std::string provisionalId(std::uint32_t random) {
  // The results run from 99999999 (random 0) to 999999999 (remainder 900000000).
  return std::to_string(static_cast<std::uint64_t>(random % 900000001u) + 99999999u);
}

namespace {
std::optional<std::uint32_t> systemRandom() {
  std::uint32_t value = 0;
  // RAND_bytes returns 1 only on success; after any other result the buffer must not be used as
  // random.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1)
    return std::nullopt;
  return value;
}
RandomSource& randomSource() {
  static RandomSource source = systemRandom;
  return source;
}
}  // namespace

void setRandomSourceForTests(RandomSource source) {
  // A null source puts the system generator back. The swap is not synchronized with randomUInt32.
  randomSource() = source ? source : systemRandom;
}

std::optional<std::uint32_t> randomUInt32() {
  return randomSource()();
}

std::string oneTimeKey(const std::function<std::uint32_t()>& random) {
  constexpr std::uint32_t kRange = 9000;  // 1000 ... 9999
  // The limit is 4294962000, the largest multiple of 9000 that fits. Draws at or above it are
  // thrown away, because they would make the low keys slightly more likely. A draw of 12345 leaves
  // 3345 and gives "4345".
  constexpr std::uint32_t kLimit = UINT32_MAX - (UINT32_MAX % kRange);
  for (int tries = 0; tries < 64; ++tries) {
    const std::uint32_t r = random();
    if (r < kLimit)
      return std::to_string(1000 + r % kRange);
  }
  // After 64 rejected draws one is taken unchecked, so that a source stuck at high values cannot
  // loop forever.
  return std::to_string(1000 + random() % kRange);
}

std::optional<std::string> oneTimeKey() {
  bool failed = false;
  std::string key = oneTimeKey([&failed] {
    const auto value = randomUInt32();
    // A failed draw is passed on as 0, which would come out as the key "1000". The flag stays set
    // once any draw has failed, so that key is discarded below.
    failed = failed || !value;
    return value.value_or(0);
  });
  if (failed)
    return std::nullopt;
  return key;
}

std::optional<RegisterAnswer> readRegisterAnswer(std::string_view message) {
  if (!platform::text::isValidUtf8(message))
    return std::nullopt;
  const auto fields = splitColonFields(message, 3);
  // Three fields are required although the first is not used: the client ID and the nonce are the
  // second and third.
  if (fields.size() < 3)
    return std::nullopt;
  return RegisterAnswer{fields[1], fields[2]};
}

std::optional<DetailsAnswer> readDetailsAnswer(std::string_view message) {
  if (!platform::text::isValidUtf8(message))
    return std::nullopt;
  // Uses rawFields because the third field is needed twice, once trimmed and once exactly as
  // received, blanks included.
  const auto fields = rawFields(message, 4);
  if (fields.size() < 3)
    return std::nullopt;
  DetailsAnswer answer{trimmedField(fields[1]), trimmedField(fields[2]), std::string(fields[2]),
                       std::nullopt};
  if (fields.size() >= 4)
    answer.broker = trimmedField(fields[3]);
  return answer;
}

std::optional<GenerateAnswer> readGenerateAnswer(std::string_view message) {
  if (!platform::text::isValidUtf8(message))
    return std::nullopt;
  const auto fields = splitColonFields(message, 5);
  if (fields.size() < 3)
    return std::nullopt;
  GenerateAnswer answer{fields[1], fields[2], std::nullopt, std::nullopt, std::nullopt};
  if (fields.size() >= 4)
    answer.broker = fields[3];
  if (fields.size() >= 5)
    answer.ota = fields[4];
  // The password is the second blank-separated piece of the whole answer, as received.
  std::size_t pos = 0;
  int piece = 0;
  while (pos < message.size()) {
    while (pos < message.size() && message[pos] == ' ')
      ++pos;
    if (pos >= message.size())
      break;
    // For "a:b:c  pw x" the second piece is "pw": runs of blanks count as one separator. The min
    // turns "no more blanks" into the end of the message. With fewer than two pieces the password
    // stays empty, and the caller then leaves the stored one alone.
    const std::size_t end = std::min(message.find(' ', pos), message.size());
    if (++piece == 2) {
      answer.password = std::string(message.substr(pos, end - pos));
      break;
    }
    pos = end;
  }
  return answer;
}

std::string brokerMachineId(const std::optional<std::string>& macAddress) {
  // A missing and an empty address are treated alike: both give "Halvane12345_S".
  const std::string base = macAddress && !macAddress->empty() ? *macAddress : "Halvane12345";
  return base + "_S";
}

std::optional<std::string> brokerAddress(const std::optional<std::string>& broker,
                                         const std::optional<std::string>& proxyTopic,
                                         const std::optional<std::string>& token,
                                         bool includeMachineId,
                                         const std::optional<std::string>& macAddress) {
  if (!proxyTopic || !token || !broker || proxyTopic->empty() || token->empty() || broker->empty())
    return std::nullopt;
  // The broker host goes in as it is, so it must not be able to change what the address
  // means: no path, query, user part or blank of its own.
  if (broker->find_first_of("/?#@ \\\r\n") != std::string::npos)
    return std::nullopt;
  // The topic and token are encoded because an "&" or "=" in them would otherwise start a new
  // parameter. A colon in the broker is let through, so "host:port" works.
  std::string url = "wss://" + *broker +
                    "/proxy/remotehosts?username=" + form::encodeComponent(*proxyTopic) +
                    "&action=connect&token=" + form::encodeComponent(*token);
  if (includeMachineId)
    url += "&machine_id=" + form::encodeComponent(brokerMachineId(macAddress));
  return url;
}

std::optional<HostListMessage> readHostListMessage(std::string_view text,
                                                   const std::string& hostName) {
  // With exceptions switched off, bad JSON comes back as a discarded value, which the next test
  // catches.
  const auto message = nlohmann::json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object())
    return std::nullopt;
  const auto type = message.find("type");
  if (type == message.end() || !type->is_string() || *type != "host_details")
    return std::nullopt;
  HostListMessage out;
  const auto hosts = message.find("host_details");
  // A host list message without hosts is still a valid one: the result is present but has no
  // partner, unlike the empty optional for any other message.
  if (hosts == message.end() || hosts->is_null())
    return out;
  if (!hosts->is_array())
    return std::nullopt;
  std::size_t seen = 0;
  for (const auto& entry : *hosts) {
    // Entries past kMaxBrokerHosts are not looked at. Within that limit one unreadable entry
    // rejects the whole message, even when the partner was found before it. Of several hosts with
    // the same name the first wins.
    if (++seen > kMaxBrokerHosts)
      break;
    auto host = record::readJsonStrict<HLVHost>(entry);
    if (!host)
      return std::nullopt;
    if (!out.partner && host->host_name == hostName)
      out.partner = std::move(*host);
  }
  return out;
}

HLVRemoteAccessRequest sessionRecord(const Attempt& a) {
  HLVRemoteAccessRequest r;
  r.ownerTopicId = a.partner.username;
  r.machineId = a.partner.machine_id;
  r.isNewUser = false;
  r.personalKey = a.key;
  r.proxyTopic = a.accessId;
  r.connectionBroker = a.broker;
  r.hostIp = a.partner.host_ip;
  r.hostOs = a.partner.host_os;
  r.version = a.partner.version;
  r.osVersion = a.partner.host_os_version;
  r.sessionType = "1";
  r.viewerToken = a.token;
  r.hostName = a.description;
  r.userName = a.userName;
  r.password = a.userName;
  std::vector<std::string> proxies;
  const std::string all = a.partner.proxy.value_or("");
  // Empty pieces are dropped, so "a,,b" gives two proxies. The last round sets start to one past
  // the size, which ends the loop.
  for (std::size_t start = 0; start <= all.size();) {
    const std::size_t comma = std::min(all.find(',', start), all.size());
    if (comma > start)
      proxies.push_back(all.substr(start, comma - start));
    start = comma + 1;
  }
  // The list and the "withProxy" mark are set together or not at all.
  if (!proxies.empty()) {
    r.proxies = proxies;
    r.hostWithproxy = "withProxy";
  }
  r.hostPublicIp = a.partner.flag2.value_or("");
  return r;
}

std::vector<HLVHelperArgument> fileTransferArguments(const Attempt& a,
                                                     std::optional<std::int64_t> enablingLAN) {
  const auto plain = [](std::optional<std::string> v) { return HLVHelperArgument{std::move(v)}; };
  // The helper reads its secrets one a line. The token as the back end sent it keeps its
  // blanks, but a line end in it would move every later secret down a line (the key would
  // arrive empty), so line ends are left out.
  const auto secret = [](std::optional<std::string> v) {
    if (v)
      std::erase_if(*v, [](char c) { return c == '\n' || c == '\r'; });
    return HLVHelperArgument{std::move(v), true};
  };
  // The arguments have no names, only positions, so the order is part of the agreement with the
  // helper. An unset enablingLAN compares unequal to 1 and gives "102". The key is encoded first
  // and then loses any line ends.
  return {plain(a.userName),
          secret(a.password),
          plain(enablingLAN == 1 ? "100" : "102"),
          plain("-1"),
          plain(a.description),
          plain(fallbackHolePunchingAddress()),
          secret(reservedCharacterEncoded(a.key)),
          plain(a.partner.host_ip),
          plain("-1"),
          plain("1"),
          plain(a.userName),
          secret(a.token),
          plain(a.broker),
          plain("1"),
          plain(a.partner.username),
          plain(a.partner.machine_id),
          plain(a.partner.host_os),
          plain(a.partner.version)};
}

}  // namespace viewer::instant
