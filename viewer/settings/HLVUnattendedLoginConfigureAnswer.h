#pragma once
// What the set-up makes of the back end's answer to the registration of this computer.
#include <optional>
#include <string_view>

#include "viewer/webservice/HLVHostConfigRecords.h"
#include "viewer/webservice/HLVResponse.h"

namespace viewer {

struct HLVConfigureAnswer {
  enum class Kind {
    failed,     // no usable answer: the set-up fails, the stored host identity stays
    loggedOut,  // the back end refused the account: sign out, the set-up fails
    nameTaken,  // the computer name is taken
    registered  // response carries the host token (and topic)
  };
  Kind kind = Kind::failed;
  HLVConfigureClientResponse response;
};

// The largest registration payload read; a bigger one is no answer.
inline constexpr std::size_t kMaxConfigureMessage = 64 * 1024;

// Only an envelope whose status is not "OK" signs out; a missing envelope (the call failed
// or its answer did not decode), a payload that is not the record, too large or without a
// host token are failures.
HLVConfigureAnswer judgeConfigureAnswer(const std::optional<HLVResponse>& envelope);
// The same from the answer's bytes.
HLVConfigureAnswer judgeConfigureAnswerText(std::string_view body);

}  // namespace viewer
