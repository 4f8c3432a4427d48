#pragma once
// Standard Base64 (RFC 4648) on byte buffers, on one line; used to keep stored passwords
// and for the Basic authorisation header.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace session {

// The bytes as Base64 text with "=" padding and no line breaks.
std::string base64Encoding_xcd(const std::vector<std::uint8_t>& data);
std::string base64Encoding_xcd(std::string_view bytes);

// The decoded bytes, or nullopt when the length is not a multiple of 4 or the text is not
// valid Base64 (a character outside the alphabet, or "=" anywhere but the last one or two
// places).
std::optional<std::vector<std::uint8_t>> dataWithBase64Encoding_xcd(std::string_view text);

}  // namespace session
