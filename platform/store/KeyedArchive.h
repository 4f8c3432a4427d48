#pragma once
// Keyed archives: the object-graph form of a binary property list that the platform's
// keyed archiver writes and other programs of the suite read ("$archiver", "$version",
// "$top", "$objects", objects referred to by UID). Only what the program stores this way
// is supported: a dictionary of text keys and integer values.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::store {

class KeyedArchive {
 public:
  using IntegerEntries = std::vector<std::pair<std::string, std::int64_t>>;

  // The archive of a dictionary of integers, as binary property-list bytes (entries in the
  // given order); empty when libplist refuses.
  static std::string archiveIntegerDictionary(const IntegerEntries& entries);
  // The dictionary of such an archive with its references resolved; nothing when the bytes
  // are not one.
  static std::optional<std::map<std::string, std::int64_t>> unarchiveIntegerDictionary(
      const std::string& bytes);
  // Replaces the file whole (a temporary file beside it, then renamed over it), making the
  // folder when missing; false when anything fails, leaving an earlier file as it was.
  static bool writeFile(const std::string& path, const std::string& bytes);
};

}  // namespace platform::store
