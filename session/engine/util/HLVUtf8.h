#pragma once
// UTF-8 checks shared by the log writers and the preference manager.
#include <string>

namespace session {

// Strict: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(const std::string& s);

}  // namespace session
