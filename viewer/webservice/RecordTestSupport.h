#pragma once
// Helpers the record tests share: reading a record from JSON text the way answers are read,
// and the key set a record writes.
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "viewer/core/HLVRecord.h"
#include "viewer/webservice/HLVCoder.h"

namespace viewer::testing {

template <class R>
std::optional<R> decodeText(std::string_view text) {
  return HLVCoder().decode<R>(std::string(text));
}

template <class R>
std::set<std::string> writtenKeys(const R& r) {
  std::set<std::string> keys;
  const auto json = record::toJson(r);
  for (auto it = json.begin(); it != json.end(); ++it)
    keys.insert(it.key());
  return keys;
}

}  // namespace viewer::testing
