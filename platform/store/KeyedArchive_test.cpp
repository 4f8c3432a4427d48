// Keyed archives: the archived form of a dictionary of integers, read back with its
// references resolved, and the file replaced whole.
#include "platform/store/KeyedArchive.h"

#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/TestSupport.h"

namespace platform::store {
namespace {

TEST(KeyedArchive, ADictionaryOfIntegersRoundTripsInTheArchivedForm) {
  const KeyedArchive::IntegerEntries entries = {{"date", 4}, {"month", 1},   {"year", 2027},
                                                {"hour", 23}, {"min", 30}, {"sec", 0}};
  const std::string bytes = KeyedArchive::archiveIntegerDictionary(entries);
  ASSERT_EQ(bytes.compare(0, 8, "bplist00"), 0);
  const auto back = KeyedArchive::unarchiveIntegerDictionary(bytes);
  ASSERT_TRUE(back);
  // The comparison goes through a map, which sorts by key, so it proves the pairs survive but not
  // the order they were stored in.
  EXPECT_EQ(*back, (std::map<std::string, std::int64_t>{{"date", 4}, {"month", 1},
                                                         {"year", 2027}, {"hour", 23},
                                                         {"min", 30}, {"sec", 0}}));

  // The frame as other readers expect it.
  plist_t root = nullptr;
  // On success the caller owns the tree and frees it with plist_free; nodes fetched from it below
  // are borrowed and must not be freed on their own.
  plist_from_bin(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  ASSERT_NE(root, nullptr);
  uint64_t version = 0;
  plist_get_uint_val(plist_dict_get_item(root, "$version"), &version);
  EXPECT_EQ(version, 100000u);
  plist_t top = plist_dict_get_item(plist_dict_get_item(root, "$top"), "root");
  ASSERT_EQ(plist_get_node_type(top), PLIST_UID);
  plist_t objects = plist_dict_get_item(root, "$objects");
  // "$null" and the dictionary object, then six keys and six values, then the class description:
  // 15 objects. The six values all differ, so this count does not show how equal values would be
  // stored.
  ASSERT_EQ(plist_array_get_size(objects), 2u + 12u + 1u);
  char* null = nullptr;
  // libplist hands out an allocated copy, which is why the text is freed here apart from the tree.
  plist_get_string_val(plist_array_get_item(objects, 0), &null);
  EXPECT_STREQ(null, "$null");
  free(null);
  // The class description comes last, at index 15 - 1 = 14; adding an entry above moves it by two.
  plist_t klass = plist_array_get_item(objects, 14);
  char* name = nullptr;
  plist_get_string_val(plist_dict_get_item(klass, "$classname"), &name);
  EXPECT_STREQ(name, "NSDictionary");
  free(name);
  plist_free(root);
}

TEST(KeyedArchive, OtherBytesAreNoArchive) {
  // Nothing at all, a bare header, a wrong header, and a right header followed by six bytes, too
  // short for the 32-byte trailer of a binary property list.
  for (const std::string& bytes : {std::string(), std::string("bplist00"), std::string("garbage!!"),
                                  std::string("bplist00\xff\xff\xff\xff\xff\xff", 14)})
    EXPECT_FALSE(KeyedArchive::unarchiveIntegerDictionary(bytes));
}

TEST(KeyedArchive, TheFileIsReplacedWholeAndAFolderThatCannotBeWrittenFails) {
  halvane::test::ScopedRoot root;
  const auto folder = std::filesystem::path(root.path()) / "Library" / "Support";
  const std::string path = (folder / "updatedate.xml").string();
  ASSERT_TRUE(KeyedArchive::writeFile(path, KeyedArchive::archiveIntegerDictionary({{"a", 1}})));
  ASSERT_TRUE(KeyedArchive::writeFile(path, KeyedArchive::archiveIntegerDictionary({{"b", 2}})));
  std::ifstream in(path, std::ios::binary);
  std::stringstream read;
  read << in.rdbuf();
  // Only "b" remains, so the second write replaced the first archive and did not merge with it.
  EXPECT_EQ(KeyedArchive::unarchiveIntegerDictionary(read.str()),
            (std::map<std::string, std::int64_t>{{"b", 2}}));
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  // Root bypasses permission bits, so the read-only folder would not stop its write.
  if (geteuid() != 0) {
    ::chmod(folder.c_str(), 0500);
    EXPECT_FALSE(KeyedArchive::writeFile(path, "bplist00x"));
    ::chmod(folder.c_str(), 0700);
  }
  // A folder where a file stands cannot be made.
  std::ofstream(folder / "blocker") << "x";
  // This fails for root too, so it needs no check of the user.
  EXPECT_FALSE(KeyedArchive::writeFile((folder / "blocker" / "f.xml").string(), "bplist00x"));
}

}  // namespace
}  // namespace platform::store
