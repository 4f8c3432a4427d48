/*
 * Tests the preference manager against real files under a scoped root. Tests prepare the file
 * directly or through an external fixture, call the manager, then inspect the file itself, so that
 * both the returned values and the stored form are checked. Log output is checked where a value or
 * a write is refused.
 */
#include "viewer/core/HLVViewerPrefManager.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/system/Paths.h"
#include "viewer/core/PrefTestSupport.h"

namespace viewer {
namespace {

using halvane::test::readFile;
using halvane::test::ScopedRoot;
using platform::store::PropertyList;
using test::fileRoot;
using test::LogListener;
using test::modeOf;
using test::runFixture;

class ViewerPrefTest : public ::testing::Test {
 protected:
  std::string path() const {
    return platform::Paths::resolve(HLVViewerPrefManager::kViewerPrefPlist);
  }
  // A failed ASSERT leaves only this helper; the calling test records the failure and carries on.
  void writeRoot(const PropertyList& root) {
    ASSERT_TRUE(platform::store::PlistFile(path()).write(root));
  }
  // Must stay declared before mgr_: members are built in order, and the manager resolves its path
  // in its constructor.
  ScopedRoot root_;
  HLVViewerPrefManager mgr_;
};

TEST_F(ViewerPrefTest, FirstReadCreatesAnEmptyPrivateFile) {
  const auto r = mgr_.getPreferences();
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->Username);
  EXPECT_TRUE(fileRoot(path()).asDict()->empty());
  EXPECT_EQ(modeOf(path()), 0600u);
}

TEST_F(ViewerPrefTest, DisplayQualityTable) {
  struct Case {
    PropertyList stored;
    std::optional<HLVDisplayQuality> reads;
  };
  // An empty PropertyList stands for a missing key. A value of the wrong kind, such as the integer
  // 1, counts as missing and gives automatic, while an unknown text gives nothing.
  const Case cases[] = {
      {PropertyList(), HLVDisplayQuality::automatic},
      {PropertyList("Automatic"), HLVDisplayQuality::automatic},
      {PropertyList("Optimize Quality"), HLVDisplayQuality::optimizeQuality},
      {PropertyList("Optimize Speed"), HLVDisplayQuality::optimizeSpeed},
      {PropertyList("optimize speed"), std::nullopt},
      {PropertyList(""), std::nullopt},
      {PropertyList::integer(1), HLVDisplayQuality::automatic},  // wrong kind reads absent
  };
  // The same manager reads every rewritten file, so a cached value would fail the next differing
  // case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.debugDescription());
    PropertyList root = PropertyList::dict();
    if (!c.stored.isNone())
      root.set("displayquality", c.stored);
    writeRoot(root);
    EXPECT_EQ(mgr_.displayQuality(), c.reads);
  }
  for (const auto q : {HLVDisplayQuality::automatic, HLVDisplayQuality::optimizeQuality,
                       HLVDisplayQuality::optimizeSpeed}) {
    ASSERT_TRUE(mgr_.setDisplayQuality(q));
    EXPECT_EQ(fileRoot(path()).get("displayquality"), PropertyList(rawValue(q)));
    // Checks that the two index functions stay inverse, for example optimizeSpeed to 2 and back.
    EXPECT_EQ(displayQualityForPaneIndex(paneIndex(q)), q);
  }
  EXPECT_EQ(displayQualityForPaneIndex(7), HLVDisplayQuality::automatic);
  // Setting nothing must remove the key, not store the default text.
  ASSERT_TRUE(mgr_.setDisplayQuality(std::nullopt));
  EXPECT_FALSE(fileRoot(path()).find("displayquality"));
}

TEST_F(ViewerPrefTest, IntegersStayIntegersAndTheSessionsKeysSurvive) {
  ASSERT_EQ(runFixture({"write-viewer", path()}), 0);
  EXPECT_EQ(mgr_.isLockOnSessionEnd(), 1);
  EXPECT_EQ(mgr_.viewerPreference()->at("m1").at("blankHostScreen"), 1);
  ASSERT_TRUE(mgr_.setIsLockOnSessionEnd(0));
  ASSERT_TRUE(mgr_.setIsSoundEnable(1));
  // Read after the two setters, so the record already holds their values and the write below adds
  // only uniqueId.
  auto r = mgr_.getPreferences();
  r->uniqueId = "11:22:33:44:55:66";
  ASSERT_TRUE(mgr_.writeUserPreference(r));
  // The fixture reads the file independently of the manager; exit code 0 means that all the
  // expected values were found.
  EXPECT_EQ(runFixture({"check-viewer", path(), "isLockOnSessionEnd=0", "isSoundEnable=1",
                        "uniqueId=11:22:33:44:55:66"}),
            0);
}

TEST_F(ViewerPrefTest, ABooleanUnderAnIntegerKeyReadsAbsentAndStays) {
  PropertyList root = PropertyList::dict();
  root.set("isLockOnSessionEnd", PropertyList(true));
  root.set("Username", PropertyList("ann"));
  writeRoot(root);
  // Must exist before the read below, whose message it has to catch.
  LogListener log;
  EXPECT_FALSE(mgr_.isLockOnSessionEnd());
  EXPECT_TRUE(log.saw("ViewerPrefManager: getPreferenceDictionary:  \"isLockOnSessionEnd\""));
  EXPECT_EQ(mgr_.username(), "ann");
  // Writing another key must leave the mismatched boolean as it is; only a write to its own key
  // replaces it, here with the integer 0.
  ASSERT_TRUE(mgr_.setIsRemoteCursorInSync(1));
  EXPECT_EQ(fileRoot(path()).get("isLockOnSessionEnd"), PropertyList(true));
  ASSERT_TRUE(mgr_.setIsLockOnSessionEnd(0));
  EXPECT_EQ(fileRoot(path()).get("isLockOnSessionEnd"), PropertyList::integer(0));
}

TEST_F(ViewerPrefTest, AFileThatIsNoPropertyListStaysByteForByte) {
  std::filesystem::create_directories(std::filesystem::path(path()).parent_path());
  // The text breaks off inside a key element, so it cannot be parsed as a property list.
  halvane::test::writeFile(path(), "<plist><dict><key>x");
  LogListener log;
  EXPECT_FALSE(mgr_.getPreferences());
  // The whole record is refused, yet this getter still answers with its default.
  EXPECT_EQ(mgr_.displayQuality(), HLVDisplayQuality::automatic);
  // The setter must fail instead of replacing the unreadable content with a new file, which the
  // byte comparison at the end confirms.
  EXPECT_FALSE(mgr_.setUsername("ann"));
  EXPECT_TRUE(log.saw("ViewerPrefManager: writeToUserPreference: "));
  EXPECT_EQ(readFile(path()), "<plist><dict><key>x");
}

}  // namespace
}  // namespace viewer
