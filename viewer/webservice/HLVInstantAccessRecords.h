#pragma once
// Instant access: the bodies of the register, account and details calls, the readers of
// their ":"-separated answers, the client signature, and the host-side session state that
// arrives by distributed notification.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/store/PropertyList.h"
#include "viewer/core/HLVRecord.h"

namespace viewer {

struct HLVRegisterMachineRequest {
  std::optional<std::string> id;
  std::optional<std::string> os;
  std::optional<std::string> version;
  std::optional<std::string> token;
  std::optional<std::string> proxy_topic;

  static const record::FieldTable<HLVRegisterMachineRequest>& fields();
  bool operator==(const HLVRegisterMachineRequest&) const = default;
};

struct HLVCreateAccountRequest {
  std::optional<std::string> client_id;
  std::optional<std::string> client_signature;
  std::optional<std::string> token;
  std::optional<std::string> proxy_topic;
  std::optional<std::string> mac_id;

  static const record::FieldTable<HLVCreateAccountRequest>& fields();
  bool operator==(const HLVCreateAccountRequest&) const = default;
};

struct HLVInstantAccessDetailsRequest {
  std::optional<std::string> client_id;
  std::optional<std::string> client_signature;
  std::optional<std::string> host_client_id;

  static const record::FieldTable<HLVInstantAccessDetailsRequest>& fields();
  bool operator==(const HLVInstantAccessDetailsRequest&) const = default;
};

struct HLVSessionState {
  std::optional<bool> isSessionActive;
  std::optional<bool> NegotiationSuccess;
  std::optional<bool> disableinstantAccess;

  static const record::FieldTable<HLVSessionState>& fields();
  bool operator==(const HLVSessionState&) const = default;
};

// The second and third fields of a register or details answer: split at every ":",
// skipping empty fields (the back end's format), each trimmed of white space and line
// ends. Nothing when there are fewer than three fields.
struct HLVColonFields {
  std::string second;
  std::string third;
  bool operator==(const HLVColonFields&) const = default;
};
std::optional<HLVColonFields> readColonFields(std::string_view message);
// The first `limit` fields of an answer the same way (field 0 included), each trimmed.
// The limit bounds the work on an answer of any size.
std::vector<std::string> splitColonFields(std::string_view message, std::size_t limit = 8);
// Leading and trailing white space and line ends (ASCII and Unicode) removed.
std::string trimmedField(std::string_view text);

// The client signature: HMAC-SHA-256 of "<uniqueId>:<nonce>" keyed by the signing key's
// 64 hexadecimal characters (as text), in Base64: 44 characters. Sent as a plain value;
// the form coder escapes its "+", "/" and "=".
std::string clientSignature(std::string_view uniqueId, std::string_view nonce);
std::string clientSignature(std::string_view uniqueId,
                            std::string_view nonce,
                            std::string_view signingKey);

// What the main window does with a session-state notification.
struct HLVSessionStateOutcome {
  bool isInstantAccessInSession = false;  // the new value of the in-memory flag
  bool switchOffInstantAccess = false;    // clear enableThroughInst and switch access off
  bool operator==(const HLVSessionStateOutcome&) const = default;
};
HLVSessionStateOutcome judgeSessionState(const HLVSessionState& state,
                                         std::optional<bool> isInstantAccessEnabled,
                                         const std::optional<std::string>& connectionType);
// From the notification's user info: nothing (the notification is ignored) without a
// dictionary or when it does not decode.
std::optional<HLVSessionStateOutcome> judgeSessionState(
    const platform::store::PropertyList* userInfo,
    std::optional<bool> isInstantAccessEnabled,
    const std::optional<std::string>& connectionType);

}  // namespace viewer
