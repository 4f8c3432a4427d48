#pragma once
// Small text helpers the main program's screens share.
#include <optional>
#include <string>
#include <string_view>

namespace viewer {

// Whether the text, trimmed of white space and line breaks at both ends, is an e-mail
// address: local part of letters, digits and "._%+-", "@", a domain of letters, digits,
// "." and "-", and a final part of 2 to 64 letters.
bool isEmail(std::string_view text);

// The UTF-8 bytes as standard Base64 ("=" padding, no line breaks). Always a value for a
// valid text; nothing for bytes that are not UTF-8.
std::optional<std::string> base64EncodedString(std::string_view text);

}  // namespace viewer
