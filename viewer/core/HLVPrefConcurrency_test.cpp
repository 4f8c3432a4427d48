// Both programs write different keys of both files at the same time: nothing is lost.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/store/SecretStore.h"
#include "platform/system/Paths.h"
#include "viewer/core/HLVUserPrefManager.h"
#include "viewer/core/HLVViewerPrefManager.h"
#include "viewer/core/PrefTestSupport.h"

namespace viewer {
namespace {

// The other process writes its 40 keys to both files while this one changes its own fields, so
// writes that replaced the whole file from an old reading would lose keys.
TEST(HLVPrefConcurrency, SessionLibraryInAnotherProcessAndOurManagersLoseNothing) {
  halvane::test::ScopedRoot root;
  constexpr int kEach = 40;
  const std::string tool = platform::Paths::binDir() + "/halvane-prefs-tool";
  const pid_t other =
      test::spawnProgram({tool, "session-writer", "fromSession", std::to_string(kEach)});
  ASSERT_GT(other, 0);

  HLVUserPrefManager user(platform::Paths::resolve(HLVUserPrefManager::kUserPrefPlist),
                          std::make_shared<platform::store::MemorySecretStore>());
  HLVViewerPrefManager view;
  for (int i = 0; i < kEach; ++i) {
    EXPECT_TRUE(user.setHostID("h" + std::to_string(i)));
    EXPECT_TRUE(view.setUniqueId("u" + std::to_string(i)));
    // Reads a whole record and writes it back with one field changed. Keys the other program wrote
    // in between must survive that.
    auto r = user.getPreferences();
    ASSERT_TRUE(r);
    r->firstName = "f" + std::to_string(i);
    EXPECT_TRUE(user.writeUserPreference(r));
  }
  // Both writers must be done before the files are compared, and exit code 0 shows the other one
  // succeeded.
  ASSERT_EQ(test::waitProgram(other), 0);

  // Reads the files themselves, since the managers' records do not know the other program's keys.
  const auto host = test::fileRoot(user.userPrefPlist());
  const auto viewer = test::fileRoot(view.viewerPrefPlist());
  for (int i = 0; i < kEach; ++i) {
    const std::string key = "fromSession" + std::to_string(i);
    EXPECT_EQ(host.get(key), platform::store::PropertyList("s" + std::to_string(i))) << key;
    EXPECT_EQ(viewer.get(key), platform::store::PropertyList("s" + std::to_string(i))) << key;
  }
  // Our own fields keep the last round's value, "h39" for the host id.
  EXPECT_EQ(user.hostID(), "h" + std::to_string(kEach - 1));
  EXPECT_EQ(user.firstName(), "f" + std::to_string(kEach - 1));
  EXPECT_EQ(view.uniqueId(), "u" + std::to_string(kEach - 1));
}

}  // namespace
}  // namespace viewer
