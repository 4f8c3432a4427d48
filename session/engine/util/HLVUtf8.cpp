/*
 * Forwards both UTF-8 checks to the platform text library, so its callers need not include that
 * header.
 */
#include "session/engine/util/HLVUtf8.h"

#include "platform/text/Utf16Cut.h"

namespace session {

bool isValidUtf8(const std::string& s) {
  return platform::text::isValidUtf8(s);
}

std::string replacingInvalidUtf8(const std::string& s) {
  return platform::text::lossyUtf8(s);
}

}  // namespace session
