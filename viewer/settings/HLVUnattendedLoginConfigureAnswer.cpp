/*
 * Sorts the back end's registration reply into one of four kinds. The result starts as failed, so
 * an early return that sets no kind means there was no usable answer.
 */
#include "viewer/settings/HLVUnattendedLoginConfigureAnswer.h"

#include "viewer/webservice/HLVCoder.h"

namespace viewer {

HLVConfigureAnswer judgeConfigureAnswer(const std::optional<HLVResponse>& envelope) {
  using Kind = HLVConfigureAnswer::Kind;
  HLVConfigureAnswer out;
  if (!envelope)
    return out;
  if (envelope->status != std::string("OK")) {
    out.kind = Kind::loggedOut;
    return out;
  }
  if (!envelope->message || envelope->message->size() > kMaxConfigureMessage)
    return out;
  const auto payload = HLVCoder().decode<HLVConfigureClientResponse>(envelope->message);
  if (!payload)
    return out;
  // An error of 0 or none at all goes on to the token check.
  if (payload->error && *payload->error >= 1) {
    out.kind = Kind::nameTaken;
    return out;
  }
  if (!payload->access_token || payload->access_token->empty())
    return out;
  out.kind = Kind::registered;
  out.response = *payload;
  return out;
}

HLVConfigureAnswer judgeConfigureAnswerText(std::string_view body) {
  // The envelope wraps the message, so the whole may be twice its limit, 131072 bytes, before
  // decoding is refused.
  if (body.size() > kMaxConfigureMessage * 2)
    return {};
  return judgeConfigureAnswer(HLVCoder().decode<HLVResponse>(std::string(body)));
}

}  // namespace viewer
