/*
 * Turns a dictionary of text keys and integer values into a binary property list in the
 * NSKeyedArchiver layout and back, and writes such bytes to disk. In that layout the objects lie
 * in one flat array, $objects, and refer to each other by index, so the writer works out the
 * indexes beforehand and the reader follows them. The reader gives no result, never a partial map,
 * when the structure isn't as expected. writeFile() takes finished bytes and refuses the empty
 * string that a failed archiving returns.
 */
#include "platform/store/KeyedArchive.h"

#include <plist/plist.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/system/Paths.h"

namespace platform::store {

namespace {

// Only a root node belongs in this pointer: freeing it frees the whole tree, so nodes reached
// through item() are borrowed and must not be freed.
struct ArchivePlistDeleter {
  void operator()(plist_t p) const {
    if (p)
      plist_free(p);
  }
};
using Plist = std::unique_ptr<void, ArchivePlistDeleter>;

constexpr std::uint64_t kArchiveVersion = 100000;

// Null or a node of another type gives null, so lookups can be nested without a check at each
// level.
plist_t item(plist_t dict, const char* key) {
  return dict && plist_get_node_type(dict) == PLIST_DICT ? plist_dict_get_item(dict, key)
                                                         : nullptr;
}

std::optional<std::uint64_t> uidOf(plist_t node) {
  if (!node || plist_get_node_type(node) != PLIST_UID)
    return std::nullopt;
  std::uint64_t v = 0;
  plist_get_uid_val(node, &v);
  return v;
}

std::optional<std::string> stringOf(plist_t node) {
  if (!node || plist_get_node_type(node) != PLIST_STRING)
    return std::nullopt;
  char* s = nullptr;
  // The library hands over an allocated copy, which has to be freed here.
  plist_get_string_val(node, &s);
  if (!s)
    return std::nullopt;
  std::string out(s);
  free(s);
  return out;
}

}  // namespace

std::string KeyedArchive::archiveIntegerDictionary(const IntegerEntries& entries) {
  const std::uint64_t n = entries.size();
  Plist root(plist_new_dict());
  plist_dict_set_item(root.get(), "$archiver", plist_new_string("NSKeyedArchiver"));
  plist_dict_set_item(root.get(), "$version", plist_new_uint(kArchiveVersion));
  plist_t top = plist_new_dict();
  plist_dict_set_item(top, "root", plist_new_uid(1));
  plist_dict_set_item(root.get(), "$top", top);

  // $objects: "$null", the dictionary, its keys, its values, its class record.
  plist_t objects = plist_new_array();
  plist_array_append_item(objects, plist_new_string("$null"));
  plist_t dict = plist_new_dict();
  plist_t keys = plist_new_array();
  plist_t values = plist_new_array();
  // The indexes must match the order of the appends below. With two entries, 0 is "$null", 1 the
  // dictionary, 2 and 3 the keys, 4 and 5 the values, and 6 = 2 + 2 * 2 the class record.
  for (std::uint64_t i = 0; i < n; ++i) {
    plist_array_append_item(keys, plist_new_uid(2 + i));
    plist_array_append_item(values, plist_new_uid(2 + n + i));
  }
  plist_dict_set_item(dict, "NS.keys", keys);
  plist_dict_set_item(dict, "NS.objects", values);
  plist_dict_set_item(dict, "$class", plist_new_uid(2 + 2 * n));
  plist_array_append_item(objects, dict);
  for (const auto& [key, value] : entries)
    plist_array_append_item(objects, plist_new_string(key.c_str()));
  for (const auto& [key, value] : entries) {
    // The stored values are calendar fields, never negative.
    plist_array_append_item(objects, plist_new_uint(static_cast<std::uint64_t>(value)));
  }
  plist_t klass = plist_new_dict();
  plist_dict_set_item(klass, "$classname", plist_new_string("NSDictionary"));
  plist_t classes = plist_new_array();
  plist_array_append_item(classes, plist_new_string("NSDictionary"));
  plist_array_append_item(classes, plist_new_string("NSObject"));
  plist_dict_set_item(klass, "$classes", classes);
  plist_array_append_item(objects, klass);
  plist_dict_set_item(root.get(), "$objects", objects);

  char* bin = nullptr;
  uint32_t length = 0;
  // On failure bin stays null and the caller gets an empty string.
  plist_to_bin(root.get(), &bin, &length);
  if (!bin)
    return {};
  std::string out(bin, length);
  free(bin);
  return out;
}

std::optional<std::map<std::string, std::int64_t>> KeyedArchive::unarchiveIntegerDictionary(
    const std::string& bytes) {
  // Eight bytes is the length of the header alone, "bplist" and two version characters. The upper
  // limit, 16 MiB, also keeps the size within the 32-bit cast below.
  if (bytes.size() < 8 || bytes.compare(0, 6, "bplist") != 0 || bytes.size() > (1u << 24))
    return std::nullopt;
  plist_t raw = nullptr;
  plist_from_bin(bytes.data(), static_cast<uint32_t>(bytes.size()), &raw);
  Plist root(raw);
  if (!root || stringOf(item(root.get(), "$archiver")) != std::optional<std::string>("NSKeyedArchiver"))
    return std::nullopt;
  plist_t objects = item(root.get(), "$objects");
  if (!objects || plist_get_node_type(objects) != PLIST_ARRAY)
    return std::nullopt;
  const std::uint32_t count = plist_array_get_size(objects);
  // The range is checked before the cast, so an index of 2^32 or more is refused and can't wrap
  // round to a small one.
  auto object = [&](std::optional<std::uint64_t> uid) -> plist_t {
    return uid && *uid < count ? plist_array_get_item(objects, static_cast<uint32_t>(*uid))
                               : nullptr;
  };
  // A missing link anywhere in this chain ends as a null dict, which the check on keys and values
  // catches.
  plist_t dict = object(uidOf(item(item(root.get(), "$top"), "root")));
  plist_t keys = item(dict, "NS.keys");
  plist_t values = item(dict, "NS.objects");
  if (!keys || !values || plist_get_node_type(keys) != PLIST_ARRAY ||
      plist_get_node_type(values) != PLIST_ARRAY ||
      plist_array_get_size(keys) != plist_array_get_size(values))
    return std::nullopt;
  std::map<std::string, std::int64_t> out;
  for (std::uint32_t i = 0; i < plist_array_get_size(keys); ++i) {
    const auto key = stringOf(object(uidOf(plist_array_get_item(keys, i))));
    plist_t value = object(uidOf(plist_array_get_item(values, i)));
    // One bad entry rejects the whole archive.
    if (!key || !value || plist_get_node_type(value) != PLIST_UINT)
      return std::nullopt;
    std::uint64_t v = 0;
    plist_get_uint_val(value, &v);
    out[*key] = static_cast<std::int64_t>(v);
  }
  return out;
}

bool KeyedArchive::writeFile(const std::string& path, const std::string& bytes) {
  if (bytes.empty())
    return false;
  const std::filesystem::path target(path);
  if (target.has_parent_path() && !platform::Paths::ensureDirectory(target.parent_path().string()))
    return false;
  // The temporary file lies beside the target, so the rename stays on one file system and replaces
  // the old file in a single step.
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out)
      return false;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushing first brings out errors in buffered writes, such as a full disk, before the stream
    // is checked. The scope then closes the file ahead of the rename.
    out.flush();
    if (!out) {
      std::remove(temporary.c_str());
      return false;
    }
  }
  std::error_code error;
  std::filesystem::rename(temporary, target, error);
  if (error) {
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace platform::store
