#pragma once
// UTF-8 helpers both programs' logs need: keeping the newest part of a text measured in
// UTF-16 code units (the length the log cap is given in), and reading bytes that may not
// be valid UTF-8 without losing the rest of the text.
#include <cstddef>
#include <string>
#include <string_view>

namespace platform::text {

// Keeps the newest maxUnits UTF-16 code units of a UTF-8 text, never cutting inside a
// character: a character outside the Basic Multilingual Plane counts 2 and is kept or
// dropped whole, so the result may be one unit shorter than maxUnits. A stray byte that
// starts no sequence counts as one unit.
std::string keepNewestUtf16Units(std::string_view utf8, std::size_t maxUnits);

// The number of UTF-16 code units of a UTF-8 text, counted as keepNewestUtf16Units does.
std::size_t utf16Length(std::string_view utf8);

// The length of the valid UTF-8 sequence at the start of bytes (its code point in
// *codePoint when given), or 0 when none starts there: no overlong forms, no surrogates,
// nothing above U+10FFFF.
std::size_t validUtf8SequenceAt(std::string_view bytes, char32_t* codePoint = nullptr);

// Strict validity: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view bytes);

// The bytes as valid UTF-8: every maximal ill-formed part becomes U+FFFD, the rest is
// kept byte for byte.
std::string lossyUtf8(std::string_view bytes);

}  // namespace platform::text
