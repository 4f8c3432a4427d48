/*
 * Looks a key up in a process-wide cache first, then in a table parsed from the English JSON on
 * first need, and remembers the answer, the key itself when there is no text. One mutex guards the
 * cache, the table and the override that tests put in place of the JSON.
 */
#include "viewer/core/HLVLocalized.h"

#include <mutex>
#include <nlohmann/json.hpp>
#include <unordered_map>

namespace viewer {

extern const char* const kLocalizableEnglishJson;

namespace {

struct Table {
  std::mutex mutex;
  bool loaded = false;
  std::map<std::string, std::string> texts;
  std::optional<std::map<std::string, std::string>> override;
  // Texts already looked up: a key is read from the table once per process.
  std::unordered_map<std::string, std::string> cache;
};

Table& table() {
  static Table t;
  return t;
}

void loadLocked(Table& t) {
  if (t.loaded)
    return;
  // Set before parsing, so a table that fails to parse is not tried again on every new key.
  t.loaded = true;
  t.texts.clear();
  if (t.override) {
    t.texts = *t.override;
    return;
  }
  try {
    const nlohmann::json j = nlohmann::json::parse(kLocalizableEnglishJson);
    for (const auto& [key, value] : j.items()) {
      if (value.is_string())
        t.texts.emplace(key, value.get<std::string>());
    }
  } catch (const nlohmann::json::exception&) {
    // A broken table shows keys, which is what a missing entry shows anyway.
  }
}

}  // namespace

std::string localizedString(std::string_view key) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  const std::string k(key);
  if (auto it = t.cache.find(k); it != t.cache.end())
    return it->second;
  loadLocked(t);
  auto found = t.texts.find(k);
  // An empty text counts as missing.
  std::string text = (found == t.texts.end() || found->second.empty()) ? k : found->second;
  t.cache.emplace(k, text);
  return text;
}

void setLocalizationTableForTests(std::optional<std::map<std::string, std::string>> override) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  t.override = std::move(override);
  // Both have to go: cached texts would hide the new table.
  t.loaded = false;
  t.cache.clear();
}

}  // namespace viewer
