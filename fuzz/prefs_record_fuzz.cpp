// Preference files and JSON of any content: both records read key by key, strictly and
// leniently, and write back; nothing may crash, and what is written reads back whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "viewer/core/HLVRecord.h"
#include "viewer/core/HLVViewerPrefManager.h"
#include "viewer/core/UserPreferences.h"

namespace {

// Takes the tolerant read as the baseline, because the input itself may hold bad keys. The record
// written out and read again must report none and match field by field.
template <class R>
void exercise(const platform::store::PropertyList& root, const viewer::record::Json* json) {
  using namespace viewer::record;
  auto read = readPlist<R>(root);
  const auto again = readPlist<R>(toPlist(read.record));
  if (!again.badKeys.empty() || !equalFields(again.record, read.record))
    std::abort();
  (void)readPlistStrict<R>(root);
  (void)instanceOf<R>(root);
  (void)platform::store::toXmlPlist(toPlist(read.record));
  if (json) {
    (void)readJsonStrict<R>(*json);
    // The strict read of raw input may refuse it, so its result is ignored. Once a lenient read
    // has produced a record, its own JSON must pass the strict reader unchanged.
    const R lenient = readJsonLenient<R>(*json);
    const auto back = readJsonStrict<R>(toJson(lenient));
    if (!back || !equalFields(*back, lenient))
      std::abort();
    (void)fieldList(lenient);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 256 * 1024)
    return 0;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const auto plist = platform::store::parsePlist(bytes);
  // With exceptions turned off, malformed text yields a discarded value, which becomes a null
  // pointer below and skips the JSON half.
  const auto json = viewer::record::Json::parse(bytes, nullptr, false);
  const viewer::record::Json* j = json.is_discarded() ? nullptr : &json;
  // Bytes that are no property list still run against a default one, so JSON input reaches its
  // checks.
  const platform::store::PropertyList root = plist ? *plist : platform::store::PropertyList();
  exercise<viewer::UserPreferences>(root, j);
  exercise<viewer::ViewerPreferences>(root, j);
  return 0;
}
