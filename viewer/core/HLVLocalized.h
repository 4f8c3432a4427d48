#pragma once
// Texts the main program shows, looked up by key in its English table. Each key is
// looked up once per process; later reads give the same text. A key the table lacks reads
// as itself.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace viewer {

std::string localizedString(std::string_view key);

// A localised constant: its key, and its text on first read.
struct HLVLocalizedKey {
  const char* key;
  std::string text() const { return localizedString(key); }
};

// Tests: replace the table (nullopt: the built-in English one) and forget every text
// looked up so far.
void setLocalizationTableForTests(std::optional<std::map<std::string, std::string>> table);

}  // namespace viewer
