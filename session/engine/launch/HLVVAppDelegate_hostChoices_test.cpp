/*
 * Checks where the per-host choices are stored, that they come back under the right machine id,
 * and how the launcher's list restricts a sub-user. The tests drive a real delegate against plist
 * files under a scoped root and steer it through the shared launch state: the flags choose the
 * file, the machine id chooses the entry and the session type decides whether anything is saved.
 * The fixture writes the preference file beforehand, because saving only updates a file that
 * exists. The shared state and the logger are reset before and after each test, so settings do not
 * carry over.
 */
#include <gtest/gtest.h>

#include <QAction>

#include "platform/store/PlistFile.h"
#include "platform/system/Paths.h"
#include "session/engine/launch/HLVVAppDelegate.h"
#include "session/engine/util/HLVLogger.h"
#include "tests/support/TestSupport.h"

namespace session {
namespace {

using platform::store::PlistFile;
using platform::store::PropertyList;

class HostChoicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HLVViewerAppInitializer::resetForTests();
    HLVLogger::resetForTests();
    state().setIsOrdane(true);
    state().setConnectedHostMachineId("HOST-A");
    state().setSessionType("2");
    prefPath = platform::Paths::resolve(
        "/Library/Application Support/HLVViewForMac/.ViewerPref.plist");
    // Two unrelated settings go in so that a test can tell whether saving the choices keeps the
    // rest of the file.
    PropertyList root = PropertyList::dict();
    root.set("Username", std::string("ana"));
    root.set("displayquality", std::string("Automatic"));
    ASSERT_TRUE(PlistFile(prefPath).write(root));
  }
  void TearDown() override {
    // The delegate goes first, while the logger and the shared state are still as the test left
    // them.
    delegate.reset();
    HLVLogger::flushAll();
    HLVLogger::resetForTests();
    HLVViewerAppInitializer::resetForTests();
  }
  HLVViewerAppInitializer& state() { return HLVViewerAppInitializer::sharedHLVViewerAppInitializer(); }
  void writeLauncherList(const PropertyList& root) {
    ASSERT_TRUE(PlistFile(platform::Paths::resolve(platform::Paths::home() +
                                                   "/Library/HLVWebLauncher/viewrlist.plist"))
                    .write(root));
  }

  // Members are built in this order and before SetUp, so root is in place when the delegate is
  // constructed.
  halvane::test::ScopedRoot root;
  std::string prefPath;
  std::unique_ptr<HLVVAppDelegate> delegate = std::make_unique<HLVVAppDelegate>(std::nullopt);
};

TEST_F(HostChoicesTest, PathFollowsWhereTheProgramRuns) {
  EXPECT_EQ(delegate->viewerPreferencePath(), prefPath);
  state().setIsOrdane(false);
  state().setIsViewerLaunchedFromWeb(true);
  EXPECT_EQ(delegate->viewerPreferencePath(),
            platform::Paths::resolve(platform::Paths::home() + "/Library/HLVWebLauncher/viewerpref.plist"));
  state().setIsViewerLaunchedFromWeb(false);
  EXPECT_EQ(delegate->viewerPreferencePath(),
            platform::Paths::resolve("/Library/Application Support/HLVForMac/.ViewerPref.plist"));
}

TEST_F(HostChoicesTest, ChoicesOfOneHostComeBackForThatHostOnly) {
  delegate->blankHostScreen()->setChecked(true);
  delegate->lockOnSessionEnd()->setChecked(true);
  delegate->saveViewerPreferences();

  const auto saved = delegate->getSavedViewerPreference();
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->get("blankHostScreen"), PropertyList::integer(1));
  // A box left unchecked is stored as 0, not left out.
  EXPECT_EQ(saved->get("blockRemoteInput"), PropertyList::integer(0));
  EXPECT_EQ(saved->get("lockOnSessionEnd"), PropertyList::integer(1));

  // The rest of the shared file is untouched.
  const auto file = PlistFile(prefPath).read();
  EXPECT_EQ(file.root.get("Username"), PropertyList("ana"));
  EXPECT_EQ(file.root.get("displayquality"), PropertyList("Automatic"));

  state().setConnectedHostMachineId("HOST-B");
  EXPECT_FALSE(delegate->getSavedViewerPreference().has_value());
}

TEST_F(HostChoicesTest, InstantAccessAndMissingFilesWriteNothing) {
  state().setSessionType("1");
  delegate->blankHostScreen()->setChecked(true);
  delegate->saveViewerPreferences();
  // Reading does not look at the session type, so an empty result here means nothing was stored
  // for HOST-A.
  EXPECT_FALSE(delegate->getSavedViewerPreference().has_value());

  state().setSessionType("2");
  std::filesystem::remove(prefPath);
  delegate->saveViewerPreferences();
  EXPECT_FALSE(std::filesystem::exists(prefPath));
  EXPECT_FALSE(delegate->getSavedViewerPreference().has_value());
}

TEST_F(HostChoicesTest, LauncherRestrictionsApplyToSubUsersOnly) {
  EXPECT_FALSE(delegate->appLauncherRebootDisabled());  // no list: nothing restricted

  PropertyList list = PropertyList::dict();
  list.set("User", std::string("Sub User"));
  list.set("ftDisabled", true);
  list.set("bhsDisabled", false);
  writeLauncherList(list);
  EXPECT_TRUE(delegate->appLauncherRebootDisabled());  // key absent: restricted
  EXPECT_FALSE(delegate->appLauncherFTDisabled());     // true: allowed
  EXPECT_TRUE(delegate->appLauncherBlankHostScreenDisabled());
  EXPECT_TRUE(delegate->appLauncherBlockRemoteInputDisabled());

  list.set("User", std::string("Admin"));
  // The flags stay the same and only the user changes, so the lifted restrictions come from the
  // User value.
  writeLauncherList(list);
  EXPECT_FALSE(delegate->appLauncherRebootDisabled());
  EXPECT_FALSE(delegate->appLauncherBlankHostScreenDisabled());
}

}  // namespace
}  // namespace session
