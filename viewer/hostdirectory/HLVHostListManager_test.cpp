/*
 * Drives the host list manager from outside and checks what it publishes, stores, logs and asks of
 * the shell. A test signs in through stored preferences, hands the manager JSON messages or
 * host-side notifications, lets the queued work finish and then reads the published groups and
 * hosts. Work passes from the caller to the directory queue, where lists are merged, and from
 * there to the main thread, where a merge is announced. The tests share one manager, one set of
 * preferences and one fake shell, so table tests call freshFiles and signedIn again for every row.
 * Several tests stop this path halfway to see what a log-out or a refresh does to work already
 * under way.
 */
#include "viewer/hostdirectory/HLVHostListManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <random>

#include "viewer/core/HLVLocalized.h"
#include "viewer/hostdirectory/DirectoryTestSupport.h"

namespace viewer::test {
namespace {

using nlohmann::json;

// Adds only the sign-in step to the shared fixture; the counters, the fake shell and the fake main
// thread used below come from DirectoryTest.
class ManagerTest : public DirectoryTest {
 public:
  // Stores what a connect needs: token, topic and broker, plus the account type and the id "self",
  // by which the tests mean this computer. The token holds a space and the topic an "@", so a URL
  // that leaves either one unencoded can be told apart.
  void signedIn(const std::string& userType = "Super Admin") {
    ASSERT_TRUE(prefs().setViewerToken(std::string("tok en")));
    ASSERT_TRUE(prefs().setProxyTopic(std::string("ann@example.com")));
    ASSERT_TRUE(prefs().setConnectionBroker(std::string("broker.example:443")));
    ASSERT_TRUE(prefs().setUserType(userType));
    ASSERT_TRUE(prefs().setMachineId(std::string("self")));
  }
};

// ---- socket start ----

TEST_F(ManagerTest, SocketURLCarriesEncodedPiecesAndTheBrokerAsIs) {
  signedIn();
  manager().initiateConnection();
  manager().initiateConnection();  // already on: one socket
  settle();
  ASSERT_EQ(urls_.size(), 1u);
  const std::string& url = urls_[0];
  // rfind with position 0 can match only at the start, so this is a prefix check. The space
  // becomes %20 and the "@" becomes %40, while the colon of the broker's port stays as it is. The
  // value of machine_id is left open here, and only its "_S" part is looked for below.
  EXPECT_EQ(url.rfind("wss://broker.example:443/proxy/remotehosts?username=ann%40example.com"
                      "&action=connect&token=tok%20en&machine_id=",
                      0),
            0u)
      << url;
  EXPECT_NE(url.find("_S"), std::string::npos);
  EXPECT_EQ(manager().socketsOpened(), 1);
  EXPECT_TRUE(manager().isConnectionON);
  // The log never holds the query.
  EXPECT_EQ(logText().find("tok%20en"), std::string::npos);
  EXPECT_EQ(logText().find("username="), std::string::npos);
}

// Leaves out one stored value per round: the topic in round 0, the token in round 1, the broker in
// round 2. A missing value stops the connect quietly, without a log-out. A token that is present
// but empty is a different case, covered by the next test.
TEST_F(ManagerTest, NoSocketWithoutTopicTokenOrBroker) {
  for (int missing = 0; missing < 3; ++missing) {
    SCOPED_TRACE(missing);
    // Removing the preference file clears the values stored by the round before; otherwise only
    // round 0 would really lack something.
    std::filesystem::remove(prefs().userPrefPlist());
    if (missing != 0) {
      ASSERT_TRUE(prefs().setProxyTopic(std::string("t")));
    }
    if (missing != 1) {
      ASSERT_TRUE(prefs().setViewerToken(std::string("k")));
    }
    if (missing != 2) {
      ASSERT_TRUE(prefs().setConnectionBroker(std::string("b")));
    }
    manager().resetDirectory();
    manager().initiateConnection();
    settle();
    EXPECT_TRUE(urls_.empty());
    EXPECT_TRUE(shell_->logouts.empty());
  }
}

// An empty token is stored, unlike a token that was never set, and so it ends the session with a
// message instead of being passed over.
TEST_F(ManagerTest, EmptyTokenLogsOutWithTryAgain) {
  signedIn();
  ASSERT_TRUE(prefs().setViewerToken(std::string("")));
  manager().initiateConnection();
  settle();
  EXPECT_TRUE(urls_.empty());
  ASSERT_EQ(shell_->logouts.size(), 1u);
  EXPECT_EQ(shell_->logouts[0], localizedString("ERROR_TRYAGAIN"));
}

// Pins the total length of each filled template, so a character lost from or added to the fixed
// text is noticed. All the arguments are the same two characters, so swapped arguments would not
// show here.
TEST_F(ManagerTest, RegistrationTemplatesHaveTheirLengths) {
  EXPECT_EQ(viewerRegistrationURL("%@", "%@", "%@", "%@").size(), 76u);
  EXPECT_EQ(oneTimeConnectionURL("%@", "%@", "%@").size(), 62u);
}

// The late message is sent through the socket's own entry point, which must drop it once the
// connection is off. Both the published list and the queue's working state are checked, because a
// host left in the working state could come back with the next merge.
TEST_F(ManagerTest, MessagesAfterLogOutChangeNothing) {
  signedIn();
  manager().initiateConnection();
  settle();
  manager().didReceiveSocketMessage(fullList({host("a", "m1", "1")}).dump());
  settle();
  EXPECT_EQ(manager().allComputers().size(), 1u);
  manager().resetDirectory();
  EXPECT_FALSE(manager().isConnectionON);
  EXPECT_TRUE(manager().allComputers().empty());
  manager().didReceiveSocketMessage(fullList({host("b", "m2", "1")}).dump());
  settle();
  EXPECT_TRUE(manager().allComputers().empty());
  EXPECT_TRUE(manager().directoryState().allComputers().empty());
}

// The directory queue is held up while the test holds the shell's lock: an account refresh
// announced through the host-side feed asks the shell on the queue.
class HeldQueue {
 public:
  // Takes the shell's lock first and only then announces the refresh, so the queue is sure to
  // block on it. With a connection on, the refresh goes in as a socket message; otherwise it goes
  // through the host-side feed. Until release, the test must not wait for the queue, since the
  // queue is waiting for this thread.
  explicit HeldQueue(ManagerTest& t) : lock_(t.shell_->mutex) {
    const nlohmann::json refresh = {{"type", "upgrade_info"}};
    if (t.manager().isConnectionON) {
      t.manager().didReceiveSocketMessage(refresh.dump());
      return;
    }
    platform::notify::Notification note;
    note.userInfo = platform::store::PropertyList::dict();
    note.userInfo.set("type", platform::store::PropertyList(std::string("upgrade_info")));
    t.manager().hostListFromDaemon(note);
  }
  // Must be called once at most and on the thread that built the object, as a std::mutex is
  // unlocked by its owner and unlocking a unique_lock twice throws. Without a call the destructor
  // of lock_ lets go.
  void release() { lock_.unlock(); }

 private:
  std::unique_lock<std::mutex> lock_;
};

TEST_F(ManagerTest, ALogOutThatOvertakesAQueuedConnectLeavesNoSocket) {
  signedIn();
  // The log-out round has to come first because urls_ keeps growing: 0 sockets after it, then 1
  // after the round without a log-out. In the other order the first socket would still be counted
  // in the second round.
  for (const bool logOut : {true, false}) {
    SCOPED_TRACE(logOut);
    {
      HeldQueue held(*this);
      manager().initiateConnection();  // queued behind the held work
      if (logOut)
        manager().resetDirectory();
      // The queued connect can run only after the held refresh has finished, so the lock is given
      // up before settle waits for the queue.
      held.release();
      settle();
    }
    EXPECT_EQ(urls_.size(), logOut ? 0u : 1u);
    EXPECT_EQ(manager().webSocketHandler() != nullptr, !logOut);
    EXPECT_EQ(manager().isConnectionON.load(), !logOut);
  }
}

// Runs the log-out on a second thread while the queue is blocked, so a log-out that waits shows up
// as a failed expectation and not as a hung test.
TEST_F(ManagerTest, LogOutNeitherWaitsForTheQueueNorForTheSocket) {
  signedIn();
  manager().initiateConnection();
  settle();
  feed(fullList({host("a", "m1", "1")}));
  ASSERT_EQ(manager().allComputers().size(), 1u);
  HeldQueue held(*this);
  // Whatever the queue or the socket's loop is doing, the caller goes on at once.
  auto reset = std::async(std::launch::async, [] { manager().resetDirectory(); });
  // Polls with a zero timeout, so the test thread never blocks on the future while it holds the
  // lock the queue needs.
  const bool returned = halvane::test::waitFor(
      [&] { return reset.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  // This stays an EXPECT. An early return from an ASSERT would destroy reset before held, and the
  // future of std::async waits for its task in its destructor, so a blocked log-out would then
  // never get the lock it waits for.
  EXPECT_TRUE(returned);
  // The published lists are empty while the queue is still held, so they are cleared on the
  // calling thread. The queue's own state is read only after the release, further down.
  EXPECT_TRUE(manager().allComputers().empty());
  EXPECT_TRUE(manager().groups().empty());
  EXPECT_FALSE(manager().isConnectionON);
  EXPECT_EQ(manager().webSocketHandler(), nullptr);
  held.release();
  reset.wait();
  settle();
  EXPECT_TRUE(manager().directoryState().allComputers().empty());
}

// The machine id is in the message but must not reach the log; the type is enough to follow the
// traffic.
TEST_F(ManagerTest, SendMessageLogsOnlyTheType) {
  manager().sendMessage(R"({"message_type":"MESSAGE_TO","to_machine_id":"secret-id"})");
  const auto log = logText();
  EXPECT_NE(log.find("sendMessage: message_type MESSAGE_TO"), std::string::npos);
  EXPECT_EQ(log.find("secret-id"), std::string::npos);
}

// ---- dispatcher ----

TEST_F(ManagerTest, DispatcherTable) {
  // One message and its expected effect. A null prepare means the plain Super Admin sign-in is
  // enough; check runs after the message has been fed.
  struct Row {
    const char* name;
    json message;
    std::function<void(ManagerTest&)> prepare;
    std::function<void(ManagerTest&)> check;
  };
  const std::string pwd = localizedString("PWD_CHANGED_LOGIN_WITH_NEW_PWD_MSG");
  const std::string admin = localizedString("ADMIN_CHANGES_COMMON_ERROR");
  std::vector<Row> rows = {
      {"invalid token in desc wins over type",
       {{"desc", "invalid token"},
        {"type", "host_details"},
        {"host_details", {host("a", "1", "1")}}},
       nullptr,
       [](ManagerTest& t) {
         // The log-out carries an empty message, and the host in the same message is not taken
         // over, so the desc is looked at before the type is acted on.
         EXPECT_EQ(t.shell_->logouts, std::vector<std::string>{""});
         EXPECT_TRUE(t.manager().allComputers().empty());
       }},
      {"host list without hosts is an empty list",
       {{"type", "host_details"}},
       nullptr,
       [](ManagerTest& t) {
         // A missing list still counts as the initial list and is announced once, just as an empty
         // one would be.
         EXPECT_TRUE(t.manager().containsInitialHostList);
         EXPECT_EQ(t.announced_, 1);
       }},
      {"HostRemoved hands its machine id to the pane",
       {{"type", "HostRemoved"}, {"machine_id", "m7"}},
       nullptr,
       [](ManagerTest& t) {
         // The id is passed on as it came; no host with the id m7 is in the list at this point.
         ASSERT_EQ(t.shell_->removedIds.size(), 1u);
         EXPECT_EQ(t.shell_->removedIds[0], "m7");
       }},
      {"updatename with an undecodable body gives no id",
       {{"type", "updatename"}, {"machine_id", 5}, {"from_username", "x"}},
       nullptr,
       [](ManagerTest& t) {
         // The machine id is a number where text is expected, so the body cannot be decoded. The
         // pane is still told, with no id, rather than not at all.
         ASSERT_EQ(t.shell_->removedIds.size(), 1u);
         EXPECT_EQ(t.shell_->removedIds[0], std::nullopt);
       }},
      {"EndInsession without hostdesc on a computer without one",
       {{"type", "EndInsession"}},
       nullptr,
       [](ManagerTest& t) { EXPECT_TRUE(t.center_->posted().empty()); }},
      {"EndInsession without hostdesc on a computer with one",
       {{"type", "EndInsession"}},
       [](ManagerTest&) { ASSERT_TRUE(prefs().setHostDescription(std::string("mine"))); },
       [](ManagerTest& t) { EXPECT_TRUE(t.center_->posted().empty()); }},
      {"EndInsession naming this computer",
       {{"type", "EndInsession"}, {"hostdesc", "mine"}},
       [](ManagerTest&) { ASSERT_TRUE(prefs().setHostDescription(std::string("mine"))); },
       [](ManagerTest& t) {
         // Sent only when hostdesc equals the stored description. The two rows above show that a
         // message without hostdesc does not count as a match, whether or not a description is
         // stored.
         ASSERT_EQ(t.center_->posted().size(), 1u);
         EXPECT_EQ(t.center_->posted()[0].name, "StopCurrentSession");
       }},
      {"EndInsession for another computer",
       {{"type", "EndInsession"}, {"hostdesc", "other"}},
       [](ManagerTest&) { ASSERT_TRUE(prefs().setHostDescription(std::string("mine"))); },
       [](ManagerTest& t) { EXPECT_TRUE(t.center_->posted().empty()); }},
      {"WolDetails naming this computer",
       {{"type", "WolDetails"}, {"wolData", "1|aa:bb|other|mine"}},
       [](ManagerTest&) { ASSERT_TRUE(prefs().setHostDescription(std::string("mine"))); },
       [](ManagerTest& t) {
         // The third field is "other" and the fourth is "mine", so the description may stand
         // behind the third field. The next rows show that two fields give no match and that
         // "MINE" is not "mine".
         EXPECT_EQ(t.manager().wakeOnLANStarted(), 1);
         // Handed to the shell's runner at once: no thread of the directory's own.
         std::lock_guard lock(t.shell_->mutex);
         ASSERT_EQ(t.shell_->wol.size(), 1u);
         // The runner gets the whole text, not the field that matched.
         EXPECT_EQ(t.shell_->wol[0], "1|aa:bb|other|mine");
       }},
      {"WolDetails without the third field",
       {{"type", "WolDetails"}, {"wolData", "1|aa:bb"}},
       [](ManagerTest&) { ASSERT_TRUE(prefs().setHostDescription(std::string("mine"))); },
       [](ManagerTest& t) { EXPECT_EQ(t.manager().wakeOnLANStarted(), 0); }},
      {"WolDetails differing in case",
       {{"type", "WolDetails"}, {"wolData", "1|aa:bb|MINE"}},
       [](ManagerTest&) { ASSERT_TRUE(prefs().setHostDescription(std::string("mine"))); },
       [](ManagerTest& t) { EXPECT_EQ(t.manager().wakeOnLANStarted(), 0); }},
      {"cancel_info with the cancel text",
       {{"type", "cancel_info"}, {"desc", "account cancelled."}},
       nullptr,
       [](ManagerTest& t) {
         // The text has to match exactly: "account cancelled." logs out, while the next row with a
         // capital A does nothing.
         EXPECT_EQ(t.shell_->logouts, std::vector<std::string>{""});
         EXPECT_EQ(platform::store::UserDefaults::standard()
                       .objectForKey(localizedString("ACCOUNT_CANCELLED_MSG"))
                       .asBoolean(),
                   true);
       }},
      {"cancel_info with another text",
       {{"type", "cancel_info"}, {"desc", "Account cancelled."}},
       nullptr,
       [](ManagerTest& t) { EXPECT_TRUE(t.shell_->logouts.empty()); }},
      {"pwd_info logs out with the password message",
       {{"type", "pwd_info"}, {"desc", "password_reset"}},
       nullptr,
       [pwd](ManagerTest& t) {
         // The type decides here. The same desc without a type, two rows further down, logs nobody
         // out.
         EXPECT_EQ(t.shell_->logouts, std::vector<std::string>{pwd});
         EXPECT_TRUE(prefs().isPasswordChanged());
       }},
      {"password_reset with the done text",
       {{"type", "password_reset"}, {"desc", "password reset is done."}},
       nullptr,
       [pwd](ManagerTest& t) { EXPECT_EQ(t.shell_->logouts, std::vector<std::string>{pwd}); }},
      {"desc password_reset without type is only logged",
       {{"desc", "password_reset"}},
       nullptr,
       [](ManagerTest& t) {
         EXPECT_TRUE(t.shell_->logouts.empty());
         EXPECT_NE(logText().find("WSS message: {\"desc\":\"password_reset\"}"), std::string::npos);
       }},
      {"computer settings for a Super Admin",
       {{"type", "UPDATE_USER_COMPUTER_SETTINGS"},
        {"sys_auth", "1"},
        {"file_transfer", "1"},
        {"remote_reboot", "0"}},
       nullptr,
       [](ManagerTest& t) {
         // Each flag arrives as the text "1" or "0". remote_reboot "0" turns into a disabled
         // reboot, while the blank-screen setting is absent from the message and so does not count
         // as disabled.
         EXPECT_EQ(prefs().allowMacLogin(), true);
         EXPECT_EQ(prefs().isFTAllowed(), "1");
         EXPECT_TRUE(prefs().isRemoteRebootDisabled());
         EXPECT_FALSE(prefs().isBlankHostScreenDisabled());
         ASSERT_EQ(t.center_->posted().size(), 1u);
         EXPECT_EQ(t.center_->posted()[0].name, "ALLOW_MAC_LOGIN");
       }},
      {"computer settings for another account type",
       {{"type", "UPDATE_USER_COMPUTER_SETTINGS"}, {"sys_auth", "1"}},
       [](ManagerTest&) { ASSERT_TRUE(prefs().setUserType(std::string("Admin"))); },
       [](ManagerTest& t) {
         // For an Admin the value is not stored, yet the notification is still posted, so
         // listeners cannot take it as proof of a change.
         EXPECT_EQ(prefs().allowMacLogin(), std::nullopt);
         ASSERT_EQ(t.center_->posted().size(), 1u);
       }},
      {"user settings with the stored sso_flag",
       {{"type", "UPDATE_USER_SETTINGS"}, {"sso_flag", true}},
       [](ManagerTest&) {
         // The first member is is_admin and the second sso_flag, as the next row shows, where
         // is_admin true and sso_flag false are stored as {true, false}. The stored sso_flag is
         // therefore already true and the message brings nothing new.
         ASSERT_TRUE(prefs().setUserSettings(HLVUpdateUserSettings{false, true}));
       },
       [](ManagerTest& t) { EXPECT_TRUE(t.shell_->logouts.empty()); }},
      {"user settings with a new sso_flag",
       {{"type", "UPDATE_USER_SETTINGS"}, {"sso_flag", false}, {"is_admin", true}},
       nullptr,
       [admin](ManagerTest& t) {
         // The new settings are stored as well as the log-out, so the same message after the next
         // sign-in would match what is stored.
         EXPECT_EQ(t.shell_->logouts, std::vector<std::string>{admin});
         EXPECT_TRUE(prefs().isUserSettingsChanged());
         EXPECT_EQ(prefs().userSettings(), (HLVUpdateUserSettings{true, false}));
       }},
      {"unknown type is logged",
       {{"type", "something_else"}},
       nullptr,
       [](ManagerTest& t) {
         EXPECT_TRUE(t.shell_->logouts.empty());
         EXPECT_NE(logText().find("WSS message: {\"type\":\"something_else\"}"), std::string::npos);
       }},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The order matters: the files are reset, then the sign-in fills them, and prepare comes last
    // so that it can overwrite a sign-in value, as the row with the account type "Admin" does.
    freshFiles();
    signedIn();
    if (row.prepare)
      row.prepare(*this);
    // The rows open no socket; feed gets a message to the dispatcher without one.
    feed(row.message);
    row.check(*this);
  }
}

TEST_F(ManagerTest, ShapelessMessagesAreLoggedAndIgnored) {
  signedIn();
  // Covers empty text, JSON that is not an object, a type that is not text, broken JSON, and known
  // types whose inner fields have the wrong kind of value. The rows share one sign-in, so an
  // effect of any of them is still visible in the checks after the loop.
  for (const char* text : {"", "\"just text\"", "42", "[1,2]", "{\"type\":7}", "{not json",
                           "{\"type\":\"host_details\",\"host_details\":[{\"host_status\":1}]}",
                           "{\"type\":\"UPDATE_GROUP_DETAILS\",\"op\":[]}"}) {
    SCOPED_TRACE(text);
    feed(std::string(text));
  }
  EXPECT_TRUE(shell_->logouts.empty());
  EXPECT_TRUE(manager().allComputers().empty());
  EXPECT_EQ(announced_, 0);
}

TEST_F(ManagerTest, OversizedHostListIsDropped) {
  signedIn();
  std::string text = R"({"type":"host_details","host_details":[)";
  // The "<=" writes one entry more than the limit. The entries are empty objects, so it is their
  // number and not their content that gets the list dropped, before any merge is announced.
  for (std::size_t i = 0; i <= kMaxHostListEntries; ++i)
    text += i ? ",{}" : "{}";
  text += "]}";
  feed(text);
  EXPECT_EQ(announced_, 0);
  EXPECT_NE(logText().find("WSS message dropped: host list of 100001 entries"), std::string::npos);
}

// The shell keeps the callback of the refresh request, and the test answers it by hand three
// times. The second argument says whether the refresh was applied; with the third one set, the
// answer ends in a log-out instead of a restart.
TEST_F(ManagerTest, AccountRefreshRestartsOrLogsOut) {
  signedIn();
  manager().initiateConnection();
  settle();
  feed(fullList({host("a", "m1", "1")}));
  feed(json{{"type", "upgrade_info"}});
  ASSERT_TRUE(shell_->refresh);
  shell_->refresh(true, false, false);  // not applied: nothing
  settle();
  EXPECT_EQ(urls_.size(), 1u);
  shell_->refresh(true, true, false);
  settle();
  // The restart clears the old hosts at once and does not keep them until the new socket delivers
  // its list.
  EXPECT_EQ(shell_->reloads, 1);
  EXPECT_EQ(urls_.size(), 2u);  // a fresh socket brings the full list again
  EXPECT_TRUE(manager().isConnectionON);
  EXPECT_TRUE(manager().directoryState().allComputers().empty());

  // The key and its flag are set only now, so that the checks at the end can tell that this
  // log-out cleared them.
  ASSERT_TRUE(prefs().setHostKey(std::string("k")));
  ASSERT_TRUE(prefs().setIsPersonalKeySet(true));
  shell_->refresh(true, true, true);
  settle();
  EXPECT_EQ(shell_->logouts, std::vector<std::string>{""});
  EXPECT_EQ(prefs().hostKey(), std::nullopt);
  EXPECT_FALSE(prefs().isPersonalKeySet());
}

// ---- group changes ----

TEST_F(ManagerTest, GroupUpdatesEditTheListAndMergeAgain) {
  // Host "a" carries group id 7 before any group has that id. Adding "Lab" with id 7 has to merge
  // the known hosts again, or the new group would stay empty until the next host list.
  signedIn();
  feed(fullList({host("a", "m1", "1", "7")}));
  feed(json{{"type", "UPDATE_GROUP_DETAILS"},
            {"op", "ADD"},
            {"team_name", "Lab"},
            {"team_id", "7"},
            {"team_user", 2}});
  auto groups = manager().groups();
  ASSERT_EQ(groupNames(groups), (std::vector<std::string>{"Recently Accessed", "Default", "Lab"}));
  EXPECT_EQ(names(*groups[2].hosts), std::vector<std::string>{"a"});
  EXPECT_EQ(groups[2].team_user, 2);

  // Counts are compared with this value because the messages fed above have already been
  // announced.
  const int before = announced_;
  feed(json{{"type", "UPDATE_GROUP_DETAILS"},
            {"op", "RENAME"},
            {"team_oldname", "Nope"},
            {"team_name", "X"}});
  EXPECT_EQ(announced_, before + 1);  // merged again though nothing was renamed
  EXPECT_EQ(groupNames(manager().groups())[2], "Lab");
  feed(json{{"type", "UPDATE_GROUP_DETAILS"},
            {"op", "RENAME"},
            {"team_oldname", "Lab"},
            {"team_name", "Bench"}});
  EXPECT_EQ(groupNames(manager().groups())[2], "Bench");
  // Groups are renamed and deleted by name, so the deletion has to use "Bench", the name given
  // just before.
  feed(json{{"type", "UPDATE_GROUP_DETAILS"}, {"op", "DELETE"}, {"team_name", "Bench"}});
  EXPECT_EQ(groupNames(manager().groups()),
            (std::vector<std::string>{"Recently Accessed", "Default"}));
}

// On a configured host the change sits as JSON text inside group_info, and the outer message has
// no op. Reading the outer level alone would add no group.
TEST_F(ManagerTest, ConfiguredHostReadsTheInnerGroupChange) {
  signedIn();
  ASSERT_TRUE(prefs().setIsUserConfigured(true));
  feed(json{{"type", "UPDATE_GROUP_DETAILS"},
            {"group_info", R"({"op":"ADD","team_name":"Inner","team_id":"9"})"}});
  EXPECT_EQ(groupNames(manager().groups()), (std::vector<std::string>{"Default", "Inner"}));
}

// ---- merge ----

TEST_F(ManagerTest, MergeOrdersGroupsAndDealsOutHosts) {
  signedIn("Admin");
  // The groups arrive unsorted and with special cases: two bear names the manager uses for its own
  // groups, one has no name, and "lab" and "Twin" share the id 7.
  HLVHostGroup lab, alpha, dflt, recent, unnamed, twin;
  lab.team_name = "lab";
  lab.team_id = "7";
  alpha.team_name = "Alpha";
  alpha.team_id = "8";
  dflt.team_name = localizedString("DEFAULT");
  dflt.team_id = "3";
  recent.team_name = localizedString("RECENTLY_ACCESSED");
  unnamed.team_id = "9";
  twin.team_name = "Twin";
  twin.team_id = "7";
  feed(fullList({host("x", "m1", "1", std::string(""), ""), host("y", "m2", "0", "-1", ""),
                 host("z", "m3", "1", "7", ""), host("w", "m4", "2", std::nullopt, ""),
                 host("u", "m6", "1", "9", ""), host("v", "m5", "5", "7", "")}));
  // The hosts were fed first, so this call has to deal hosts already known out to groups that
  // arrive later.
  manager().receiveGroupsForTesting({lab, dflt, alpha, recent, unnamed, twin});
  main_->runPending();
  const auto groups = manager().groups();
  // Names sort without regard to case, with the nameless group ahead of "Alpha" and "Default"
  // ahead of them all. The sent "Default" does not show up as a second one, and "Recently
  // Accessed" is missing because no host has a close time.
  ASSERT_EQ(groupNames(groups),
            (std::vector<std::string>{"Default", "<none>", "Alpha", "lab", "Twin"}));
  // An empty group id and "-1" both lead to the default group. Host "z" with id 7 appears in both
  // groups that bear this id.
  EXPECT_EQ(names(*groups[0].hosts), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(names(*groups[1].hosts), std::vector<std::string>{"u"});
  EXPECT_TRUE(groups[2].hosts->empty());
  EXPECT_EQ(names(*groups[3].hosts), std::vector<std::string>{"z"});
  EXPECT_EQ(names(*groups[4].hosts), std::vector<std::string>{"z"});
  // The host without group_info and the one of unknown status are in no group.
  EXPECT_EQ(names(manager().allComputers()), (std::vector<std::string>{"u", "x", "z", "w", "y"}));
}

TEST_F(ManagerTest, FullListDuringAGroupFetchWaitsForTheAnswer) {
  signedIn("Admin");
  HLVHostGroup lab;
  lab.team_name = "lab";
  lab.team_id = "7";
  // Set by hand in place of a real request, so the test alone decides when the answer arrives.
  manager().isGroupFetchInProgress = true;
  feed(fullList({host("z", "m3", "1", "7", "")}));
  EXPECT_EQ(announced_, 0);
  // The list is already in the queue's state; only the merge and its announcement are put off. One
  // announcement then covers both the hosts and the groups.
  EXPECT_EQ(names(manager().directoryState().allComputers()), std::vector<std::string>{"z"});
  manager().receiveGroupsForTesting({lab});
  main_->runPending();
  EXPECT_EQ(announced_, 1);
  EXPECT_FALSE(manager().isGroupFetchInProgress);
  EXPECT_EQ(names(*manager().groups()[1].hosts), std::vector<std::string>{"z"});
}

TEST_F(ManagerTest, AGroupFetchEndsWithItsMergeEvenWhenItsAnnouncementIsDropped) {
  // Each row is an event that makes a waiting announcement out of date.
  struct Row {
    const char* name;
    std::function<void(ManagerTest&)> overtake;
  };
  const std::vector<Row> rows = {
      {"log-out", [](ManagerTest& t) { t.manager().resetDirectory(); }},
      {"account refresh",
       [](ManagerTest& t) {
         // The refresh request has to reach the shell before refresh can be called, and drain lets
         // the queue carry out the answer before the test goes on to the waiting announcement.
         t.manager().receiveForTesting(json{{"type", "upgrade_info"}}.dump());
         t.shell_->refresh(true, true, false);
         t.manager().drain();
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    freshFiles();
    signedIn("Admin");
    manager().initiateConnection();
    settle();
    manager().isGroupFetchInProgress = true;
    HLVHostGroup lab;
    lab.team_name = "lab";
    lab.team_id = "7";
    // Without runPending the merge is done, but its announcement still waits on the main thread.
    // That is the gap in which the row's event happens.
    manager().receiveGroupsForTesting({lab});
    // The merge ended the fetch before its announcement reached the main thread.
    EXPECT_FALSE(manager().isGroupFetchInProgress);
    row.overtake(*this);
    main_->runPending();  // the announcement of the old generation is dropped
    EXPECT_FALSE(manager().isGroupFetchInProgress);
    // The next account's host list is merged and announced.
    const int before = announced_;
    // A second sign-in and connect stand for the next account. Had the fetch mark been left set,
    // its list would be held back like the one in the test above.
    signedIn("Admin");
    manager().initiateConnection();
    settle();
    manager().didReceiveSocketMessage(fullList({host("z", "m3", "1")}).dump());
    settle();
    EXPECT_EQ(announced_, before + 1);
    EXPECT_EQ(names(manager().allComputers()), std::vector<std::string>{"z"});
  }
}

TEST_F(ManagerTest, LogOutEndsAGroupFetchWhoseAnswerNeverCame) {
  signedIn("Admin");
  manager().isGroupFetchInProgress = true;
  // No answer will clear the mark any more, so the log-out must do it. Otherwise the next full
  // list would wait for groups that never arrive.
  manager().resetDirectory();
  EXPECT_FALSE(manager().isGroupFetchInProgress);
  feed(fullList({host("z", "m3", "1")}));
  EXPECT_EQ(announced_, 1);
}

// For the type "User" the call returns without marking a fetch, so later host lists are not held
// back.
TEST_F(ManagerTest, GroupFetchIsNotForPlainUsers) {
  signedIn("User");
  manager().fetchGroupDetails();
  EXPECT_FALSE(manager().isGroupFetchInProgress);
}

TEST_F(ManagerTest, DefaultGroupNameFollowsAccountAndCount) {
  // A plain user gets "my computer" for one host and the plural for two, in whatever case the type
  // is written. Admin types get the fixed default name for any count. The group id is "-1" in each
  // case, so code should go by the id and not by the name.
  struct Case {
    const char* type;
    int hosts;
    const char* key;
  } cases[] = {{"User", 1, "MY_COMPUTER"},
               {"USER", 2, "MY_COMPUTERS"},
               {"Admin", 1, "DEFAULT"},
               {"Super Admin", 3, "DEFAULT"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    freshFiles();
    signedIn(c.type);
    std::vector<json> hosts;
    for (int i = 0; i < c.hosts; ++i)
      hosts.push_back(host("h" + std::to_string(i), "m" + std::to_string(i), "1", "-1", ""));
    feed(fullList(hosts));
    auto groups = manager().groups();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].team_name, localizedString(c.key));
    EXPECT_EQ(groups[0].team_id, "-1");
    EXPECT_EQ(groups[0].hosts->size(), static_cast<std::size_t>(c.hosts));
  }
}

TEST_F(ManagerTest, RecentlyAccessedHoldsTheTenNewestCopies) {
  signedIn();
  std::vector<json> hosts;
  for (int i = 0; i < 12; ++i) {
    char when[32];
    // Host h0 closes on January 1 and h11 on January 12. The ten newest are thus h11 down to h2,
    // and h1, h0 and the host with an unreadable time fall outside.
    std::snprintf(when, sizeof when, "2026-01-%02d 10:00:00", i + 1);
    hosts.push_back(host("h" + std::to_string(i), "m" + std::to_string(i), "1", "-1", when));
  }
  hosts.push_back(host("bad", "mb", "1", "-1", "yesterday"));
  hosts.push_back(host("never", "mn", "1", "-1", ""));
  feed(fullList(hosts));
  const auto groups = manager().groups();
  // The group of recent hosts has the fixed id "-2" and stands before the default group.
  ASSERT_EQ(groups[0].team_id, "-2");
  EXPECT_EQ(names(*groups[0].hosts), (std::vector<std::string>{"h11", "h10", "h9", "h8", "h7", "h6",
                                                               "h5", "h4", "h3", "h2"}));
  // The entries are copies whose group id is rewritten to "-2". The hosts in the full list must
  // keep "-1", or the next merge would no longer find their group.
  for (const auto& h : *groups[0].hosts)
    EXPECT_EQ(h.group_info, "-2");
  for (const auto& h : manager().allComputers())
    EXPECT_EQ(h.group_info, "-1");
}

TEST_F(ManagerTest, UnparseableCloseTimeCountsAsOldest) {
  signedIn();
  feed(fullList({host("bad", "m1", "1", "-1", "garbage"),
                 host("old", "m2", "1", "-1", "2020-01-01 00:00:00"), host("none", "m3", "1", "-1"),
                 host("new", "m4", "1", "-1", "2026-05-01 12:00:00")}));
  // A time that cannot be read does not remove the host from the group; it goes behind the one
  // from 2020, next to the host that was given no time.
  EXPECT_EQ(names(*manager().groups()[0].hosts),
            (std::vector<std::string>{"new", "old", "bad", "none"}));
}

// Only groups of the account are hidden when empty. "Default" stays, although the only host is in
// group 6.
TEST_F(ManagerTest, SubUserSeesNoEmptyAccountGroups) {
  signedIn("Sub User");
  HLVHostGroup empty, full;
  empty.team_name = "Empty";
  empty.team_id = "5";
  full.team_name = "Full";
  full.team_id = "6";
  feed(fullList({host("a", "m1", "1", "6", "")}));
  manager().receiveGroupsForTesting({empty, full});
  main_->runPending();
  EXPECT_EQ(groupNames(manager().groups()), (std::vector<std::string>{"Default", "Full"}));
  // No message or merge follows the change of account type, yet "Empty" appears. The filter
  // therefore works when groups are read and not when they are built.
  ASSERT_TRUE(prefs().setUserType(std::string("Admin")));
  EXPECT_EQ(groupNames(manager().groups()), (std::vector<std::string>{"Default", "Empty", "Full"}));
}

// Host m2 gets a new name and status under its old id, so the list keeps two entries. An empty
// incremental list changes nothing, whereas an empty full list would clear the directory.
TEST_F(ManagerTest, IncrementalHostReplacesByMachineId) {
  signedIn();
  feed(fullList({host("a", "m1", "1", "-1", ""), host("b", "m2", "0", "-1", "")}));
  feed(json{{"type", "incremental_host_details"},
            {"host_details", {host("b2", "m2", "1", "-1", "")}}});
  EXPECT_EQ(names(manager().allComputers()), (std::vector<std::string>{"a", "b2"}));
  feed(json{{"type", "incremental_host_details"}, {"host_details", json::array()}});
  EXPECT_EQ(manager().allComputers().size(), 2u);
}

// The published directory after each changed host, line by line: every group's record and
// marks, then every host's fields and marks.
std::vector<std::string> directoryLines(const HLVDirectorySnapshot& snap) {
  std::vector<std::string> out;
  // The marks are added by hand after the JSON record so that a difference in selection or
  // progress shows up in the line too.
  auto hostLine = [](const HLVHost& h) {
    return record::toJson(h).dump() + (h.isSelected ? " selected" : "") +
           (h.isActionInProgress ? " busy" : "");
  };
  for (const auto& g : snap.groups()) {
    out.push_back("group " + record::toJson(g).dump() + (g.isExpanded ? " expanded" : "") +
                  (g.isSelected ? " selected" : ""));
    // A group without a host list gives only its own line.
    if (g.hosts)
      for (const auto& h : *g.hosts)
        out.push_back("  " + hostLine(h));
  }
  for (const auto& h : snap.allComputers())
    out.push_back("all " + hostLine(h));
  return out;
}

// directoryLines(a) == directoryLines(b), field by field through the same tables, without
// writing the lines out (the lists are long and compared often).
bool sameDirectory(const HLVDirectorySnapshot& a, const HLVDirectorySnapshot& b) {
  auto sameHosts = [](const std::vector<HLVHost>& x, const std::vector<HLVHost>& y) {
    // The form with both end iterators also compares the lengths, so a list that is merely the
    // start of the other does not count as equal.
    return std::equal(x.begin(), x.end(), y.begin(), y.end(),
                      [](const HLVHost& h, const HLVHost& k) {
                        return record::equalFields(h, k) && h.isSelected == k.isSelected &&
                               h.isActionInProgress == k.isActionInProgress;
                      });
  };
  const auto& ga = a.groups();
  const auto& gb = b.groups();
  return std::equal(ga.begin(), ga.end(), gb.begin(), gb.end(),
                    [&](const HLVHostGroup& g, const HLVHostGroup& k) {
                      // Both sides must agree on having a host list before the lists are opened;
                      // this check keeps the last term from reading a list that k does not have.
                      return record::equalFields(g, k) && g.isExpanded == k.isExpanded &&
                             g.isSelected == k.isSelected &&
                             g.hosts.has_value() == k.hosts.has_value() &&
                             (!g.hosts || sameHosts(*g.hosts, *k.hosts));
                    }) &&
         sameHosts(a.allComputers(), b.allComputers());
}

// Checks the shortcut for one changed host against a full merge. One manager gets incremental
// messages, a second one merges the whole list afresh each round, and the two directories must be
// the same, order included.
TEST_F(ManagerTest, ChangedHostGivesWhatAFreshMergeOfTheSameListGives) {
  signedIn();
  // A fixed seed makes the run repeatable, so a round that fails can be looked at again.
  std::mt19937 rng(20261215);
  auto pick = [&](const std::vector<std::optional<std::string>>& from) {
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(rng)];
  };
  // Few distinct names, in several cases and spellings, so that many hosts sort as equals.
  const std::vector<std::optional<std::string>> names = {
      "alpha",         "Alpha",        "ALPHA", "beta", "Beta",      "\xC3\x89mile",
      "E\xCC\x81mile", "\xC3\xA9mile", "gamma", "",     std::nullopt};
  // Status 1 and 0 are listed more than once, so they are drawn more often. Status 3 and a missing
  // status are mixed in to reach hosts that do not simply sort into the online or offline part.
  const std::vector<std::optional<std::string>> statuses = {"0", "1", "1",         "2",
                                                            "0", "3", std::nullopt};
  // The ids 1 to 4 have groups, "5" and "77" have none, and the rest cover an empty id, the
  // default id and no id at all.
  const std::vector<std::optional<std::string>> groupIds = {"1", "2",  "3",  "4",         "5",
                                                            "",  "-1", "77", std::nullopt};
  const std::vector<std::optional<std::string>> closeTimes = {
      "2026-01-02 03:04:05", "2026-01-02 03:04:06", "2025-12-31 23:59:59", "",
      "not a time",          std::nullopt};
  int nextId = 0;
  // The running number in comments makes each host unique. Without it, two hosts with the same
  // name and status could change places and the comparison would not notice.
  auto makeHost = [&](std::optional<std::string> id) {
    HLVHost h;
    h.host_name = pick(names);
    // About half of the names get a digit at the end, which leaves plenty of exact ties among the
    // others.
    if (h.host_name && std::uniform_int_distribution<int>(0, 1)(rng))
      *h.host_name += std::to_string(std::uniform_int_distribution<int>(0, 9)(rng));
    h.machine_id = std::move(id);
    h.host_status = pick(statuses);
    h.group_info = pick(groupIds);
    h.viewer_session_close_time = pick(closeTimes);
    h.comments = "made " + std::to_string(nextId++);
    return h;
  };
  std::vector<HLVHostGroup> groups;
  // The ids are out of order, and "2" appears twice with the same name, so both of these groups
  // must receive the same hosts in the same order.
  for (const char* id : {"3", "1", "2", "4", "2"}) {
    HLVHostGroup g;
    g.team_id = std::string(id);
    g.team_name = std::string("group ") + id;
    groups.push_back(g);
  }
  groups.push_back(HLVHostGroup{});  // a group without an id takes the hosts without group_info

  std::vector<HLVHost> start;
  for (int i = 0; i < 2000; ++i) {
    std::optional<std::string> id = "m" + std::to_string(i);
    // Every 97th host has no id, 21 of the 2000. Number 500 is not one of them, so the id "self"
    // set below is not at odds with this.
    if (i % 97 == 0)
      id = std::nullopt;
    if (i == 500)
      id = "self";
    start.push_back(makeHost(id));
  }
  // The random status is overwritten so that this computer starts out online, the state in which
  // it stands at the head of the list.
  start[500].host_status = "1";
  manager().receiveGroupsForTesting(groups);
  json startList = json::array();
  for (const auto& h : start)
    startList.push_back(record::toJson(h));
  feed(json{{"type", "host_details"}, {"host_details", startList}});

  // The second manager shares the stored preferences, so both take the same machine as this
  // computer. It gets the same groups and never sees an incremental message.
  HLVHostListManager fresh;
  fresh.receiveGroupsForTesting(groups);
  for (int round = 0; round < 36; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::optional<std::string> id;
    // Over 36 rounds each of the six remainders occurs six times; 4 and 5 both go to the default
    // branch, which picks a known host twice as often.
    switch (round % 6) {
      case 0:  // a new host
        id = "new" + std::to_string(round);
        break;
      case 1:  // this computer
        id = "self";
        break;
      case 2:  // a host without a machine id
        break;
      case 3:  // this computer becomes another one of the list
        id = "m" + std::to_string(round);
        // Rounds 3, 15 and 27 make m7 this computer, and rounds 9, 21 and 33 switch back to
        // "self". The changed host of the round is another one, so the move to or from the head of
        // the list must happen although neither of those two hosts was sent.
        ASSERT_TRUE(prefs().setMachineId(std::string(round % 12 == 3 ? "m7" : "self")));
        break;
      default:  // a known host
        id = "m" + std::to_string(std::uniform_int_distribution<int>(0, 1999)(rng));
    }
    const HLVHost changed = makeHost(id);
    // Builds the list the shortcut should amount to: every entry with the changed id goes out. A
    // missing id counts as empty text, so a changed host without an id replaces all the hosts
    // without one, not just a single one.
    std::vector<HLVHost> list;
    for (const auto& h : manager().snapshot()->allComputers())
      if (h.machine_id.value_or("") != changed.machine_id.value_or(""))
        list.push_back(h);
    // Added at the end, because a changed host belongs behind those with an equal name, and the
    // order of the input decides between equals.
    list.push_back(changed);

    feed(json{{"type", "incremental_host_details"},
              {"host_details", json::array({record::toJson(changed)})}});
    // process only hands the list over; drain makes sure the merge is done before the state is
    // read.
    fresh.process(list);
    fresh.drain();
    const auto snapshot = manager().snapshot();
    // The quick comparison runs every round. The lines are written out only after a mismatch, when
    // the failure message needs them.
    if (!sameDirectory(*snapshot, fresh.directoryState()))
      EXPECT_EQ(directoryLines(*snapshot), directoryLines(fresh.directoryState()));
  }
  // Runs the main-thread work that is still waiting while the second manager is alive; it ends
  // with this function.
  main_->runPending();
}

TEST_F(ManagerTest, ChangedHostGoesAfterEqualNamesAndBehindThisComputer) {
  signedIn();
  feed(fullList({host("b", "m2", "1"), host("zed", "self", "1"), host("C", "m3", "1"),
                 host("d", "m4", "0"), host("c", "m7", "1")}));
  // "zed" is this computer and online, so it leads in spite of its name. "C" and "c" count as
  // equal and keep the order in which they were sent, and the offline "d" comes last.
  ASSERT_EQ(names(manager().allComputers()), (std::vector<std::string>{"zed", "b", "C", "c", "d"}));
  // The steps build on each other. A second "C" lands behind "C" and "c"; "b" goes offline and
  // moves ahead of "d"; m4 gets status 3 and vanishes. Finally this computer changes to status 2,
  // loses its place at the head and stands between the online hosts and the offline one.
  const std::vector<std::pair<json, std::vector<std::string>>> steps = {
      {host("a", "m5", "1"), {"zed", "a", "b", "C", "c", "d"}},
      {host("C", "m6", "1"), {"zed", "a", "b", "C", "c", "C", "d"}},
      {host("b", "m2", "0"), {"zed", "a", "C", "c", "C", "b", "d"}},
      {host("e", "m4", "3"), {"zed", "a", "C", "c", "C", "b"}},
      {host("y", "self", "2"), {"a", "C", "c", "C", "y", "b"}},
  };
  for (const auto& [changed, want] : steps) {
    feed(json{{"type", "incremental_host_details"}, {"host_details", {changed}}});
    EXPECT_EQ(names(manager().allComputers()), want) << changed.dump();
  }
}

TEST_F(ManagerTest, PaneProcessRebuildsGroups) {
  signedIn();
  feed(fullList({host("a", "m1", "1", "-1", ""), host("b", "m2", "1", "-1", "")}));
  // The test edits its own copy; only the call to process makes the shorter list the published one
  // and rebuilds the groups from it.
  auto list = manager().allComputers();
  list.pop_back();
  manager().process(list);
  settle();
  EXPECT_EQ(names(*manager().groups()[0].hosts), std::vector<std::string>{"a"});
}

TEST_F(ManagerTest, PublishedSnapshotsAreNotChangedByLaterMerges) {
  signedIn();
  feed(fullList({host("a", "m1", "1", "-1", "")}));
  // A reader holding a snapshot keeps one consistent list. The second merge has to publish a new
  // object instead of changing this one.
  const auto first = manager().snapshot();
  feed(fullList({host("a", "m1", "1", "-1", ""), host("b", "m2", "1", "-1", "")}));
  EXPECT_EQ(first->allComputers().size(), 1u);
  EXPECT_EQ(manager().snapshot()->allComputers().size(), 2u);
}

// ---- banners and key pruning ----

TEST_F(ManagerTest, BannerTable) {
  // The list in before is fed first, then message, and banners holds exactly the texts the second
  // step may raise. The two switches default to the usual state, so only the rows about them have
  // to name them.
  struct Case {
    const char* name;
    std::vector<json> before;
    json message;
    std::vector<std::string> banners;
    bool selfHostDisabled = false;
    bool notificationsOn = true;
  };
  const auto inc = [](json h) {
    return json{{"type", "incremental_host_details"}, {"host_details", {h}}};
  };
  // Hosts are told apart by machine id, so a new name under the same id is neither an addition nor
  // a removal. Going from status 2 to 0 raises no banner, and changes to this computer raise none
  // either.
  std::vector<Case> cases = {
      {"online to offline", {host("a", "m1", "1")}, inc(host("a", "m1", "0")), {"a is Offline"}},
      {"offline to online", {host("a", "m1", "0")}, inc(host("a", "m1", "1")), {"a is Online"}},
      {"in session to offline", {host("a", "m1", "2")}, inc(host("a", "m1", "0")), {}},
      {"new machine id", {host("a", "m1", "1")}, inc(host("n", "m9", "1")), {"n is Added"}},
      {"this computer", {host("s", "self", "1")}, inc(host("s", "self", "0")), {}},
      {"full list with one more",
       {host("a", "m1", "1")},
       fullList({host("a", "m1", "1"), host("b", "m2", "0")}),
       {"b is Added"}},
      {"full list with one fewer",
       {host("a", "m1", "1"), host("b", "m2", "0")},
       fullList({host("a", "m1", "1")}),
       {"b is Removed"}},
      {"removed with selfHostDisabled",
       {host("a", "m1", "1"), host("b", "m2", "0")},
       fullList({host("a", "m1", "1")}),
       {},
       true},
      {"renamed host", {host("a", "m1", "1")}, fullList({host("a2", "m1", "1")}), {}},
      {"this computer removed",
       {host("a", "m1", "1"), host("s", "self", "1")},
       fullList({host("a", "m1", "1")}),
       {}},
      {"notifications off", {host("a", "m1", "1")}, inc(host("a", "m1", "0")), {}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    freshFiles();
    signedIn();
    feed(fullList(c.before));
    // Whatever the first list raised is thrown away, so only the effect of the row's message is
    // compared.
    shell_->banners.clear();
    ASSERT_TRUE(prefs().setShowDesktopNotifications(c.notificationsOn));
    // Written for every row, also when false, so that a true from an earlier row cannot carry
    // over.
    platform::store::UserDefaults::standard().setObject(
        "selfHostDisabled", platform::store::PropertyList(c.selfHostDisabled));
    feed(c.message);
    EXPECT_EQ(shell_->banners, c.banners);
  }
}

TEST_F(ManagerTest, KeyOfARemovedHostIsForgotten) {
  signedIn();
  ASSERT_TRUE(prefs().setHostPersonalKeys(
      std::map<std::string, std::string>{{"m1", "k1"}, {"m2", "k2"}, {"self", "k3"}}));
  // This switch silences the banner for a removed host, as the table above shows. The key must be
  // forgotten all the same.
  platform::store::UserDefaults::standard().setObject("selfHostDisabled",
                                                      platform::store::PropertyList(true));
  feed(fullList({host("a", "m1", "1"), host("b", "m2", "1"), host("s", "self", "1")}));
  feed(fullList({host("a2", "m1", "1"), host("b", "m2", "1"), host("s", "self", "1")}));
  // m1 comes back as "a2", and since keys belong to ids and not to names, all three stay. Only the
  // next list, which lacks m1, takes k1 away.
  EXPECT_EQ(prefs().hostPersonalKeys()->size(), 3u);  // a rename removes nothing
  feed(fullList({host("b", "m2", "1"), host("s", "self", "1")}));
  EXPECT_EQ(*prefs().hostPersonalKeys(),
            (std::map<std::string, std::string>{{"m2", "k2"}, {"self", "k3"}}));
  feed(fullList({host("b", "m2", "1")}));  // this computer's own key stays
  EXPECT_EQ(prefs().hostPersonalKeys()->count("self"), 1u);
}

// ---- the host-side feed ----

TEST_F(ManagerTest, DaemonFeedHandsOverAndMovesToTheConfiguredGroup) {
  signedIn();
  ASSERT_TRUE(prefs().setIsUserConfigured(true));
  ASSERT_TRUE(prefs().setIsServiceEnabled(true));
  manager().initiateConnection();
  settle();
  feed(fullList({host("me", "self", "1", "4")}));
  feed(json{{"type", "UPDATE_GROUP_DETAILS"},
            {"group_info", R"({"op":"ADD","team_name":"Office","team_id":"4"})"}});
  platform::store::UserDefaults::standard().setObject("configureGroupName",
                                                      platform::store::PropertyList("Office"));
  platform::store::PropertyList::Dict info;
  // The notification carries a type but no hosts, which is applied as an empty list and accounts
  // for the empty directory at the end.
  info["type"] = platform::store::PropertyList("host_details");
  platform::notify::Notification note{"HostListFromDaemon", "",
                                      platform::store::PropertyList(info)};
  manager().hostListFromDaemon(note);
  settle();
  EXPECT_FALSE(manager().isConnectionON);  // handed over to the host-side feed
  bool moved = false;
  // Other notifications may be posted along the way, so the one wanted is searched for by name and
  // not by position.
  for (const auto& n : center_->posted()) {
    if (n.name == "UpdateHostGroupDetails") {
      moved = true;
      ASSERT_TRUE(n.userInfo.isDict());
      EXPECT_EQ(*n.userInfo.asDict()->at("configureGroupId").asString(), "4");
    }
  }
  EXPECT_TRUE(moved);
  // The stored group name is taken away after the move, so a later host list from this feed finds
  // no move waiting.
  EXPECT_TRUE(
      platform::store::UserDefaults::standard().objectForKey("configureGroupName").isNone());
  EXPECT_NE(logText().find("******** Moving me to group Office ********"), std::string::npos);
  // The host-side feed's host list was applied: now empty.
  EXPECT_TRUE(manager().allComputers().empty());
}

TEST_F(ManagerTest, DaemonPayloadOfAnyShapeIsIgnored) {
  signedIn("Admin");
  // The payload must be a dictionary to be read at all; nothing, plain text and a list are turned
  // away. The dictionary further down fails one step later, because its type is a number.
  for (auto info : {platform::store::PropertyList(), platform::store::PropertyList("text"),
                    platform::store::PropertyList(platform::store::PropertyList::Array{})}) {
    manager().hostListFromDaemon({"HostListFromDaemon", "", info});
    settle();
  }
  platform::store::PropertyList::Dict bad;
  bad["type"] = platform::store::PropertyList(std::int64_t{3});
  manager().hostListFromDaemon({"HostListFromDaemon", "", platform::store::PropertyList(bad)});
  settle();
  // An announcement here would mean that a payload was taken for an empty host list, which would
  // wipe the directory.
  EXPECT_EQ(announced_, 0);
  EXPECT_TRUE(shell_->logouts.empty());
}

}  // namespace
}  // namespace viewer::test
