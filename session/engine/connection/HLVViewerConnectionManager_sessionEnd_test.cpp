// The application delegate's end of a session as the connection manager uses it: the
// closing byte on the session link, the termination report, and the reconnection start.
#include "session/engine/connection/HLVBufferSocketReader.h"
#include "session/engine/connection/HLVConnectionManagerTestSupport.h"
#include "session/engine/launch/HLVVAppDelegate.h"

namespace session::test {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

class SessionEndTest : public ManagerFixture {
 protected:
  void SetUp() override {
    ManagerFixture::SetUp();
    // The real delegate replaces the recording one.
    appDelegate = std::make_unique<HLVVAppDelegate>(std::nullopt);
    state().setConnectedHostName("Studio");
    state().setUserName("ana");
    state().setSessionType("2");
  }
  void TearDown() override {
    if (manager)
      finishManager();
    appDelegate.reset();
    ManagerFixture::TearDown();
  }
  std::vector<std::string> postedNames() const {
    std::vector<std::string> names;
    for (const auto& n : center->posted())
      names.push_back(n.name);
    return names;
  }
  std::unique_ptr<HLVVAppDelegate> appDelegate;
};

TEST_F(SessionEndTest, ClosingByteGoesOnTheSessionLink) {
  auto link = std::make_shared<HLVBufferSocketReader>(Bytes{});
  manager->setReadNWriter(link);
  appDelegate->sendMsgToHost();
  EXPECT_EQ(link->written(), (Bytes{123}));
  EXPECT_TRUE(logged("HLVViewer(Studio) : send Msg To Host"));
  EXPECT_TRUE(logged("HLVViewer(Studio) : Connection Closed"));

  // Without a link there is nothing to tell the host.
  manager->setReadNWriter(nullptr);
  appDelegate->sendMsgToHost();
  EXPECT_EQ(link->written(), (Bytes{123}));
}

TEST_F(SessionEndTest, TerminationReportFollowsTheSessionFlags) {
  struct Case {
    const char* name;
    bool limit, closed, inSession, fileTransfer;
    std::vector<std::string> names;
    std::string id;
  } cases[] = {
      {"never connected",
       false,
       false,
       false,
       false,
       {"stopProgress", "kHLVSoundPlayerQuit", "CONNECTING_ROW"},
       "1"},
      {"in session",
       false,
       false,
       true,
       true,
       {"stopProgress", "ViewerCloseAfterReconnection", "kHLVSoundPlayerQuit", "CONNECTING_ROW"},
       "3"},
      {"key limit", true, false, false, false, {"kHLVSoundPlayerQuit", "CONNECTING_ROW"}, ""},
      {"cancelled", false, true, false, false, {"kHLVSoundPlayerQuit", "CONNECTING_ROW"}, ""},
  };
  auto link = std::make_shared<HLVBufferSocketReader>(Bytes{});
  manager->setReadNWriter(link);
  for (const auto& c : cases) {
    center->clear();
    exitStatus.reset();
    state().setIsLimitExceed(c.limit);
    state().setIsViewerClosed(c.closed);
    state().setIsInSession(c.inSession);
    state().setFtConnection(c.fileTransfer);
    appDelegate->terminateApplication();
    EXPECT_EQ(postedNames(), c.names) << c.name;
    if (!c.id.empty()) {
      EXPECT_EQ(text(center->posted()[0], "id"), c.id) << c.name;
    }
    EXPECT_EQ(exitStatus, 0) << c.name;
  }
  // The first end told the host and ended the link's writer: nothing follows the last byte.
  EXPECT_EQ(link->written(), Bytes{123});
}

TEST_F(SessionEndTest, ReconnectionStartWaitsThreeSecondsThenQuitsTheSoundPlayer) {
  // No manager: only the wait and the sound player's end are looked at here.
  finishManager();
  appDelegate->setIsEnabledSound(true);
  std::thread t([this] { appDelegate->reconnectionStart(); });
  ASSERT_TRUE(clock->waitForSleepers(1, 60000));
  clock->advance(2999ms);
  EXPECT_EQ(clock->sleepers(), 1);
  EXPECT_TRUE(center->posted().empty());
  clock->advance(1ms);
  t.join();
  EXPECT_EQ(postedNames(), (std::vector<std::string>{"kHLVSoundPlayerQuit"}));
  EXPECT_TRUE(logged("HLVViewer(Studio) : reconnection Start"));
}

}  // namespace
}  // namespace session::test
