#pragma once
// UTF-8 checks shared by the log writers and the preference manager.
#include <string>

namespace session {

// Strict: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(const std::string& s);

// The text with every ill-formed part replaced by U+FFFD, one per maximal subpart (the
// longest prefix of a well-formed sequence, or a single byte), the way UTF-8 decoders
// commonly report them. Valid text comes back unchanged.
std::string replacingInvalidUtf8(const std::string& s);

}  // namespace session
