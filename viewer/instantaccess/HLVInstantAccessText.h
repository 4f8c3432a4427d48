#pragma once
// The decisions of instant access that need no window: the checks of the connect pane, the
// remembered IDs, the back end's ":"-separated answers, the broker's host list, the
// one-time key and the records handed to the session program and the file-transfer helper.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "viewer/hostdirectory/HLVHost.h"
#include "viewer/hostlist/HLVLaunch.h"

namespace viewer::instant {

inline constexpr std::size_t kMaxAccessIdLength = 12;
inline constexpr std::size_t kMinKeyLength = 4;
inline constexpr std::size_t kMaxKeyLength = 15;
// Broker host lists longer than this are read only this far.
inline constexpr std::size_t kMaxBrokerHosts = 10000;
inline constexpr const char* kBrokerGaveUpText = "Could not connect, try again.";

std::string lowerTrimmed(std::string_view text);

enum class Focus { none, accessId, key };
struct Problem {
  std::string messageKey;
  Focus focus = Focus::none;
  bool operator==(const Problem&) const = default;
};
// The first rule the two fields break, or nothing when both may be used. Lengths are
// characters as the user sees them, as the fields' formatters count them.
std::optional<Problem> validateFields(std::string_view accessId,
                                      std::string_view key,
                                      const std::optional<std::string>& ownInstantId);

// The drop-down while the user types: the text itself, then the remembered IDs that begin
// with it (letter case and surrounding blanks ignored), each once.
std::vector<std::string> completionItems(std::string_view typed,
                                         const std::optional<std::vector<std::string>>& remembered);
// The remembered list after a connection to id; nothing when it is already there.
std::optional<std::vector<std::string>> rememberedAfter(
    const std::optional<std::vector<std::string>>& remembered,
    const std::string& id);

// A number from 99999999 to 999999999, as the back end expects of a provisional ID.
std::string provisionalId(std::uint32_t random);
// A number from the system's random source; nothing when the source fails (a provisional
// ID or a key must then not be made at all: a fixed one would be guessable).
std::optional<std::uint32_t> randomUInt32();
using RandomSource = std::optional<std::uint32_t> (*)();
// Tests: a source that fails; nullptr restores the system's.
void setRandomSourceForTests(RandomSource source);
// The one-time key: uniformly from 1000 to 9999, so that it always passes the viewer's own
// four-character rule. random() gives uniform 32-bit numbers; rejection sampling keeps the
// draw unbiased.
std::optional<std::string> oneTimeKey();
std::string oneTimeKey(const std::function<std::uint32_t()>& random);

// The register answer: field 1 the client id, field 2 the nonce.
struct RegisterAnswer {
  std::string clientId;
  std::string nonce;
  bool operator==(const RegisterAnswer&) const = default;
};
std::optional<RegisterAnswer> readRegisterAnswer(std::string_view message);

// The details answer: description, token (trimmed and as received), broker (field 3).
struct DetailsAnswer {
  std::string description;
  std::string token;
  std::string tokenAsReceived;
  std::optional<std::string> broker;
  bool operator==(const DetailsAnswer&) const = default;
};
std::optional<DetailsAnswer> readDetailsAnswer(std::string_view message);

// The generate answer of the offering side.
struct GenerateAnswer {
  std::string description;              // field 1
  std::string hostId;                   // field 2
  std::optional<std::string> broker;    // field 3
  std::optional<std::string> ota;       // field 4
  std::optional<std::string> password;  // the second blank-separated piece, untrimmed
  bool operator==(const GenerateAnswer&) const = default;
};
std::optional<GenerateAnswer> readGenerateAnswer(std::string_view message);

// The broker's socket address for a partner; nothing when a part is missing.
std::optional<std::string> brokerAddress(const std::optional<std::string>& broker,
                                         const std::optional<std::string>& proxyTopic,
                                         const std::optional<std::string>& token,
                                         bool includeMachineId,
                                         const std::optional<std::string>& macAddress);
std::string brokerMachineId(const std::optional<std::string>& macAddress);

// The broker's host list: nothing for a message that is not one (not JSON, another type,
// wrong kinds); otherwise the first host named `hostName` (none when absent).
struct HostListMessage {
  std::optional<HLVHost> partner;
};
std::optional<HostListMessage> readHostListMessage(std::string_view text,
                                                   const std::string& hostName);

// What the attempt knows when it launches.
struct Attempt {
  std::string accessId;  // as typed at Connect
  std::string key;       // as typed at Connect
  std::string userName;
  std::string password;  // the session token as received
  std::string description;
  std::string token;
  std::string broker;
  HLVHost partner;
};
HLVRemoteAccessRequest sessionRecord(const Attempt& attempt);
// The 18 arguments of the file-transfer helper; the token and the key go on its standard
// input.
std::vector<HLVHelperArgument> fileTransferArguments(const Attempt& attempt,
                                                     std::optional<std::int64_t> enablingLAN);

}  // namespace viewer::instant
