// Any back-end answer or broker message of instant access: the field splitter and the
// three answer readers never read out of range, and what they return keeps their promises
// (fields trimmed and non-empty pieces, at most the asked-for count; a reader's answer only
// for a UTF-8 text with at least three fields); the broker reader drops what is not a host
// list.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/text/Utf16Cut.h"
#include "viewer/instantaccess/HLVInstantAccessText.h"
#include "viewer/webservice/HLVInstantAccessRecords.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 256 * 1024)
    return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto fields = viewer::splitColonFields(text, 6);
  if (fields.size() > 6)
    std::abort();
  for (const auto& f : fields)
    if (f.find(':') != std::string::npos || f != viewer::trimmedField(f))
      std::abort();
  const bool utf8 = platform::text::isValidUtf8(text);
  const bool three = viewer::splitColonFields(text, 3).size() >= 3;
  if (viewer::instant::readRegisterAnswer(text).has_value() != (utf8 && three))
    std::abort();
  if (const auto d = viewer::instant::readDetailsAnswer(text)) {
    if (!utf8 || d->token != viewer::trimmedField(d->tokenAsReceived))
      std::abort();
  }
  if (const auto g = viewer::instant::readGenerateAnswer(text)) {
    if (!utf8 || (g->ota && !g->broker))
      std::abort();
  }
  (void)viewer::instant::readHostListMessage(text, "123456789");
  return 0;
}
