/*
 * Runs UserDefaults against real files under a temporary root: values kept across instances, suite
 * names held to one file, an unreadable file left alone, and the cached standard suite. Each test
 * makes its ScopedRoot first, because the file path is resolved when a UserDefaults is built.
 */
#include "platform/store/UserDefaults.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/system/Paths.h"
#include "tests/support/TestSupport.h"

namespace platform::store {
namespace {

using halvane::test::readFile;
using halvane::test::ScopedRoot;
using halvane::test::writeFile;

std::string suiteFile(const ScopedRoot& root, const std::string& name) {
  return root.path() + "/home/Library/Preferences/" + name + ".plist";
}

TEST(UserDefaults, ValuesPersistInTheSuiteFile) {
  ScopedRoot root;
  {
    UserDefaults defaults("alice");
    defaults.setObject("host-1", "key-1");
    defaults.setObject("count", 3);
    defaults.setObject("flag", true);
    EXPECT_TRUE(defaults.synchronize());
  }
  EXPECT_TRUE(std::filesystem::exists(suiteFile(root, "alice")));
  // A second instance shares no memory with the first, so what it returns must have come from the
  // file.
  UserDefaults again("alice");
  EXPECT_EQ(again.stringForKey("host-1"), "key-1");
  EXPECT_EQ(again.objectForKey("count").asInteger(), 3);
  EXPECT_EQ(again.objectForKey("flag").asBoolean(), true);
  EXPECT_EQ(again.stringForKey("count"), "");  // not text
  EXPECT_EQ(again.stringForKey("absent"), "");
  EXPECT_TRUE(UserDefaults("bob").objectForKey("host-1").isNone());

  again.setObject("count", PropertyList());  // no value removes the key
  again.removeObject("flag");
  EXPECT_TRUE(again.objectForKey("count").isNone());
  EXPECT_TRUE(again.objectForKey("flag").isNone());
  EXPECT_EQ(again.stringForKey("host-1"), "key-1");
}

TEST(UserDefaults, SuiteNameStaysOneFileInPreferences) {
  ScopedRoot root;
  UserDefaults defaults("../../escape/me");
  defaults.setObject("k", "v");
  EXPECT_TRUE(defaults.synchronize());
  // The suite keeps the name it was given; only the file name is changed.
  EXPECT_EQ(defaults.suite(), "../../escape/me");
  EXPECT_FALSE(std::filesystem::exists(root.path() + "/escape"));
  EXPECT_TRUE(std::filesystem::exists(suiteFile(root, "_.._.._escape_me")));
}

TEST(UserDefaults, UnreadableSuiteIsNotOverwritten) {
  ScopedRoot root;
  const std::string path = suiteFile(root, "broken");
  writeFile(path, "not a plist");
  UserDefaults defaults("broken");
  EXPECT_TRUE(defaults.objectForKey("k").isNone());
  defaults.setObject("k", "v");
  // The update could not be written over text that is not a property list, so the failure shows up
  // here and the next line finds the old bytes.
  EXPECT_FALSE(defaults.synchronize());
  EXPECT_EQ(readFile(path), "not a plist");
}

TEST(UserDefaults, StandardIsTheProgramsSuite) {
  ScopedRoot root;
  Paths::setProgramName("HalvaneTestProgram");
  // The name is read only when the instance is built, so one cached earlier would keep its old
  // suite and file.
  UserDefaults::resetStandard();
  UserDefaults::standard().setObject("k", 1);
  EXPECT_EQ(UserDefaults::standard().suite(), "HalvaneTestProgram");
  EXPECT_TRUE(std::filesystem::exists(suiteFile(root, "HalvaneTestProgram")));
  // Dropped again so that later users of standard() do not get an instance tied to this test's
  // name and root.
  UserDefaults::resetStandard();
  Paths::setProgramName("");
}

}  // namespace
}  // namespace platform::store
