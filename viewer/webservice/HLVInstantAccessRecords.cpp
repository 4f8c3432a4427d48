/*
 * Turns instant-access records and answers into values the viewer can act on. The fields() tables
 * tie wire keys to struct members for the record layer. Colon-separated answers are cut into views
 * on the message, trimmed, and only then copied into strings. The session judge has one form that
 * decodes a notification's dictionary and hands the record to the other, which holds the rule. The
 * only lasting state is the tables, built on first use.
 */
#include "viewer/webservice/HLVInstantAccessRecords.h"

#include <string>

#include "viewer/core/HLVConstants.h"
#include "viewer/core/HLVEncrypt.h"

namespace viewer {

// The lambda runs once, on the first call, and C++ makes that initialisation thread-safe. The
// strings are the wire keys: a member can be renamed freely, but a changed string changes the
// request.
const record::FieldTable<HLVRegisterMachineRequest>& HLVRegisterMachineRequest::fields() {
  static const auto table = [] {
    using R = HLVRegisterMachineRequest;
    record::FieldTable<R> t;
    t.add("id", &R::id)
        .add("os", &R::os)
        .add("version", &R::version)
        .add("token", &R::token)
        .add("proxy_topic", &R::proxy_topic);
    return t;
  }();
  return table;
}

const record::FieldTable<HLVCreateAccountRequest>& HLVCreateAccountRequest::fields() {
  static const auto table = [] {
    using R = HLVCreateAccountRequest;
    record::FieldTable<R> t;
    t.add("client_id", &R::client_id)
        .add("client_signature", &R::client_signature)
        .add("token", &R::token)
        .add("proxy_topic", &R::proxy_topic)
        .add("mac_id", &R::mac_id);
    return t;
  }();
  return table;
}

const record::FieldTable<HLVInstantAccessDetailsRequest>& HLVInstantAccessDetailsRequest::fields() {
  static const auto table = [] {
    using R = HLVInstantAccessDetailsRequest;
    record::FieldTable<R> t;
    t.add("client_id", &R::client_id)
        .add("client_signature", &R::client_signature)
        .add("host_client_id", &R::host_client_id);
    return t;
  }();
  return table;
}

// Keys are matched exactly, uneven capitals included: "negotiationSuccess" with a small n counts
// as an unknown key and leaves the flag absent.
const record::FieldTable<HLVSessionState>& HLVSessionState::fields() {
  static const auto table = [] {
    using R = HLVSessionState;
    record::FieldTable<R> t;
    t.add("isSessionActive", &R::isSessionActive)
        .add("NegotiationSuccess", &R::NegotiationSuccess)
        .add("disableinstantAccess", &R::disableinstantAccess);
    return t;
  }();
  return table;
}

namespace {

// The white space and line ends a trimmed field loses: ASCII ones, and the Unicode ones
// whose UTF-8 forms are listed.
constexpr std::string_view kUnicodeSpaces[] = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
    "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};

bool isAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Strips one character per pass, first from the front, then from the back, until a pass finds
// nothing. The result is a view into the caller's text and must not outlive it.
std::string_view trimmed(std::string_view s) {
  for (bool changed = true; changed && !s.empty();) {
    changed = false;
    if (isAsciiSpace(s.front())) {
      s.remove_prefix(1);
      changed = true;
      continue;
    }
    for (std::string_view u : kUnicodeSpaces) {
      if (s.starts_with(u)) {
        s.remove_prefix(u.size());
        changed = true;
        break;
      }
    }
  }
  for (bool changed = true; changed && !s.empty();) {
    changed = false;
    if (isAsciiSpace(s.back())) {
      s.remove_suffix(1);
      changed = true;
      continue;
    }
    // Whole sequences are compared. Each begins with a UTF-8 lead byte, so in valid UTF-8 a match
    // cannot be the tail of another character.
    for (std::string_view u : kUnicodeSpaces) {
      if (s.ends_with(u)) {
        s.remove_suffix(u.size());
        changed = true;
        break;
      }
    }
  }
  return s;
}

}  // namespace

std::optional<HLVColonFields> readColonFields(std::string_view message) {
  std::string_view fields[3];
  int count = 0;
  std::size_t start = 0;
  // start may equal the size after a closing ":"; the search then finds no colon, the field is
  // empty and the loop ends.
  while (count < 3 && start <= message.size()) {
    const std::size_t colon = message.find(':', start);
    const std::size_t end = colon == std::string_view::npos ? message.size() : colon;
    // Emptiness is tested before trimming: in "OK: :b" the lone space counts as a field and comes
    // out as "", giving {"", "b"}.
    if (end > start)
      fields[count++] = message.substr(start, end - start);
    if (colon == std::string_view::npos)
      break;
    start = colon + 1;
  }
  if (count < 3)
    return std::nullopt;
  return HLVColonFields{std::string(trimmed(fields[1])), std::string(trimmed(fields[2]))};
}

// Unlike in readColonFields, a short answer is no failure, so callers must check the size. The
// limit counts kept fields, not separators: with limit 2, "a::b:c" gives "a" and "b".
std::vector<std::string> splitColonFields(std::string_view message, std::size_t limit) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (out.size() < limit && start <= message.size()) {
    const std::size_t colon = message.find(':', start);
    const std::size_t end = colon == std::string_view::npos ? message.size() : colon;
    if (end > start)
      out.emplace_back(trimmed(message.substr(start, end - start)));
    if (colon == std::string_view::npos)
      break;
    start = colon + 1;
  }
  return out;
}

std::string trimmedField(std::string_view text) {
  return std::string(trimmed(text));
}

std::string clientSignature(std::string_view uniqueId,
                            std::string_view nonce,
                            std::string_view signingKey) {
  std::string message(uniqueId);
  // The ":" is part of the signed text even when a side is empty: "" and "abc" sign ":abc".
  message += ':';
  message += nonce;
  return sha256(message, signingKey);
}

std::string clientSignature(std::string_view uniqueId, std::string_view nonce) {
  return clientSignature(uniqueId, nonce, HLVConstants::InstantAccess::instantAccessKey());
}

HLVSessionStateOutcome judgeSessionState(const HLVSessionState& state,
                                         std::optional<bool> isInstantAccessEnabled,
                                         const std::optional<std::string>& connectionType) {
  HLVSessionStateOutcome out;
  out.isInstantAccessInSession = state.isSessionActive.value_or(false);
  // An absent flag counts as false, so a missing isSessionActive reads as an ended session, while
  // the other flags must be present and true. The connection type must match in case too. As this
  // needs an inactive session, the two results are never both true.
  out.switchOffInstantAccess = state.disableinstantAccess.value_or(false) &&
                               !state.isSessionActive.value_or(false) &&
                               isInstantAccessEnabled.value_or(false) &&
                               connectionType == std::optional<std::string>("Instant") &&
                               state.NegotiationSuccess.value_or(false);
  return out;
}

std::optional<HLVSessionStateOutcome> judgeSessionState(
    const platform::store::PropertyList* userInfo,
    std::optional<bool> isInstantAccessEnabled,
    const std::optional<std::string>& connectionType) {
  if (!userInfo)
    return std::nullopt;
  // A dictionary without these keys still decodes and gives an outcome with both flags false,
  // which is not the same as returning nothing.
  const auto state = record::instanceOf<HLVSessionState>(*userInfo);
  if (!state)
    return std::nullopt;
  return judgeSessionState(*state, isInstantAccessEnabled, connectionType);
}

}  // namespace viewer
