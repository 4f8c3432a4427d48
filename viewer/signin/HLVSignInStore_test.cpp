/*
 * Checks what a sign-in, a log-out and a change of account leave in the user file, the viewer file
 * and the secret stores. The fixture supplies the two files and two stores in place of the Secret
 * Service: accountSecrets_ holds account passwords by user name, prefSecrets_ the items behind the
 * preferences. A typical test seeds old values, calls into signin, then reads back through
 * HLVUserPrefManager or straight from a file, so both the stored keys and the accessors are
 * covered. Password removals run on a queue, so the log-out tests call finishPending before they
 * look, and two of them put a gate before the store to hold a call halfway.
 */
#include "viewer/signin/HLVSignInStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "viewer/core/HLVExtensions.h"
#include "viewer/signin/SignInTestSupport.h"

namespace viewer::test {
namespace {

using Users = std::optional<std::vector<std::string>>;

TEST(LoggedInUsers, NameRules) {
  struct Case {
    const char* name;
    Users before;
    std::string user;
    Users after;  // nothing: the list stays as it is
  };
  const std::vector<Case> cases = {
      {"absent list", std::nullopt, "A@b.co", std::vector<std::string>{"A@b.co"}},
      {"empty list", std::vector<std::string>{}, "A@b.co", std::vector<std::string>{"A@b.co"}},
      {"lower case with a blank matches", std::vector<std::string>{"x@y.z", "a@b.co "}, "A@B.co",
       std::nullopt},
      {"stored name with a line break matches", std::vector<std::string>{"\ta@b.co\n"}, "a@b.co",
       std::nullopt},
      {"new name goes to the end as typed", std::vector<std::string>{"x@y.z", "p@q.r"}, "New@B.co",
       std::vector<std::string>{"x@y.z", "p@q.r", "New@B.co"}},
      {"a prefix is another name", std::vector<std::string>{"a@b.com"}, "a@b.co",
       std::vector<std::string>{"a@b.com", "a@b.co"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(signin::addedLoggedInUser(c.before, c.user), c.after);
  }
}

class SignInStore : public SignInTest {
 protected:
  // The texts all differ, so a value stored under a neighbour's key fails the comparison.
  // userPreferences is JSON held as text, which the store has to decode before the two flags can
  // be read back as settings.
  static HLVLoginResponse fullAnswer() {
    HLVLoginResponse r;
    r.access_token = "tok";
    r.proxy_topic = "topic";
    r.broker_server = "broker.example";
    r.userType = "Super Admin";
    r.app_password = "app";
    r.trust_token = "trust";
    r.first_name = "Ada";
    r.last_name = "Byron";
    r.userPreferences = R"({"is_admin":true,"sso_flag":false})";
    return r;
  }
};

TEST_F(SignInStore, AnswerFieldsAndIdentityAreStored) {
  signin::updateUserPreference("a@b.co", std::string("pa ss"), fullAnswer());
  const auto user = root(userFile());
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"viewerToken", "tok"},      {"proxyTopic", "topic"}, {"connectionBroker", "broker.example"},
      {"UserType", "Super Admin"}, {"APP_Password", "app"}, {"trust_token", "trust"},
      {"firstName", "Ada"},        {"lastName", "Byron"},   {"LoggedInUsername", "a@b.co"},
  };
  // Reads the keys straight from the file, so a renamed key fails here even if its setter and
  // getter still agree with each other.
  for (const auto& [key, value] : texts) {
    SCOPED_TRACE(key);
    EXPECT_EQ(text(userFile(), key), value);
  }
  const auto settings = HLVUserPrefManager::shared().userSettings();
  // Stops the test here when no settings were stored, since the next lines dereference them.
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->is_admin, true);
  EXPECT_EQ(settings->sso_flag, false);
  EXPECT_EQ(HLVUserPrefManager::shared().loggedInUsers(), std::vector<std::string>{"a@b.co"});
  EXPECT_EQ(HLVUserPrefManager::shared().isUserLoggedIn(), true);
  EXPECT_FALSE(user.find("LastLoggedInUserName"));  // there was no earlier user

  const auto encodedName = base64EncodedString("a@b.co");
  EXPECT_EQ(text(viewerFile(), "Username"), "a@b.co");
  // The viewer file's "Password" entry is expected to be the Base64 text of the user name, not of
  // the account password.
  EXPECT_EQ(text(viewerFile(), "Password"), encodedName);
  // The preferences' "LoggedInPassword" is that same item, as Base64 text; the item older
  // versions kept it under is not written.
  EXPECT_EQ(HLVUserPrefManager::shared().loggedInPassword(), base64EncodedString("pa ss"));
  EXPECT_FALSE(prefSecrets_->peek(HLVUserPrefManager::kOldAccountPasswordItem));
  // The password itself is only in the Secret Service item of the account.
  EXPECT_EQ(accountSecrets_->peek("a@b.co"), "pa ss");
  // The raw text of both files is searched, so the clear password would be found under whichever
  // key it had been written.
  EXPECT_EQ(halvane::test::readFile(userFile()).find("pa ss"), std::string::npos);
  EXPECT_EQ(halvane::test::readFile(viewerFile()).find("pa ss"), std::string::npos);
}

TEST_F(SignInStore, AbsentAnswerFieldsClearAndSettingsStayUnlessTheyDecode) {
  const auto& prefs = HLVUserPrefManager::shared();
  // Old tokens go in first: without them a token that was cleared could not be told from one that
  // was never stored.
  ASSERT_TRUE(prefs.setViewerToken(std::string("old")));
  ASSERT_TRUE(prefs.setTrustToken(std::string("old-trust")));
  HLVUpdateUserSettings kept;
  kept.is_admin = false;
  kept.sso_flag = true;
  ASSERT_TRUE(prefs.setUserSettings(kept));

  struct Case {
    const char* name;
    std::optional<std::string> userPreferences;
    HLVUpdateUserSettings expected;
  };
  HLVUpdateUserSettings admin;
  admin.is_admin = true;
  admin.sso_flag = false;
  // The rows share one file and their order matters. The first three expect the settings stored
  // above to be still there, and the last replaces them, so a row expecting the kept settings must
  // not follow it. In "wrong kinds" the text is valid JSON, but is_admin is a string where a
  // boolean is wanted, and the old settings stay whole.
  const std::vector<Case> cases = {
      {"absent", std::nullopt, kept},
      {"not JSON", std::string("{oops"), kept},
      {"wrong kinds", std::string(R"({"is_admin":"yes"})"), kept},
      {"flags", std::string(R"({"is_admin":true,"sso_flag":false})"), admin},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HLVLoginResponse answer;
    answer.userType = "User";
    answer.userPreferences = c.userPreferences;
    signin::updateUserPreference("a@b.co", std::nullopt, answer);
    EXPECT_FALSE(prefs.viewerToken());
    EXPECT_FALSE(prefs.trustToken());
    EXPECT_EQ(prefs.userType(), "User");
    EXPECT_EQ(prefs.userSettings(), c.expected);
  }
  // No password (single sign-on): no item.
  EXPECT_FALSE(accountSecrets_->peek("a@b.co"));
}

TEST_F(SignInStore, LastUserFollowsThePreviousSignedInName) {
  struct Case {
    const char* name;
    std::optional<std::string> loggedIn;
    std::optional<std::string> lastBefore;
    std::optional<std::string> lastAfter;
  };
  // An empty previous name and an absent one are different cases: the empty one leaves the last
  // user alone, the absent one is carried over and clears it.
  const std::vector<Case> cases = {
      {"another user", std::string("A@b.co"), std::string("Z@b.co"), std::string("A@b.co")},
      {"empty name keeps the last", std::string(""), std::string("Z@b.co"), std::string("Z@b.co")},
      {"absent name clears the last", std::nullopt, std::string("Z@b.co"), std::nullopt},
      {"same user", std::string("B@b.co"), std::nullopt, std::string("B@b.co")},
  };
  const auto& prefs = HLVUserPrefManager::shared();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both names are set again for each row, so no row depends on the one before it.
    ASSERT_TRUE(prefs.setLoggedInUserName(c.loggedIn));
    ASSERT_TRUE(prefs.setLastLoggedInUserName(c.lastBefore));
    signin::updateUserPreference("B@b.co", std::nullopt, HLVLoginResponse{});
    EXPECT_EQ(prefs.lastLoggedInUserName(), c.lastAfter);
    EXPECT_EQ(prefs.loggedInUserName(), "B@b.co");
  }
}

TEST_F(SignInStore, OtherKeysOfTheFileSurvive) {
  // Seeds a key that the sign-in does not set and a list that it extends, so a step that rewrote
  // the file from its own fields alone would lose one of them.
  ASSERT_TRUE(HLVUserPrefManager::shared().setMachineId(std::string("0a:1b:2c:3d:4e:5f")));
  ASSERT_TRUE(HLVUserPrefManager::shared().setLoggedInUsers(std::vector<std::string>{"x@y.z"}));
  signin::updateUserPreference("a@b.co", std::nullopt, HLVLoginResponse{});
  EXPECT_EQ(text(userFile(), "uniqueId"), "0a:1b:2c:3d:4e:5f");
  EXPECT_EQ(HLVUserPrefManager::shared().loggedInUsers(),
            (std::vector<std::string>{"x@y.z", "a@b.co"}));
}

// The accounts list is read and rewritten under the file's lock: sign-ins stored at the
// same time each keep their entry.
TEST_F(SignInStore, ConcurrentSignInsLoseNoAccount) {
  std::vector<std::thread> threads;
  std::vector<std::string> names;
  // The numbers stay at one digit, so the names are already in sorted order and can be compared
  // with the sorted list below.
  for (int i = 0; i < 6; ++i)
    names.push_back("user" + std::to_string(i) + "@b.co");
  for (const auto& name : names)
    threads.emplace_back([name] { signin::updateUserPreference(name, std::nullopt, {}); });
  for (auto& t : threads)
    t.join();
  // The stored order depends on which thread got the file's lock first, so the list is sorted. An
  // absent list counts as empty and fails the comparison.
  auto users = HLVUserPrefManager::shared().loggedInUsers().value_or(std::vector<std::string>{});
  std::sort(users.begin(), users.end());
  EXPECT_EQ(users, names);
}

TEST_F(SignInStore, WithoutSecretServiceTheSignInCompletesWithOneLogLine) {
  accountSecrets_->setAvailable(false);
  prefSecrets_->setAvailable(false);
  signin::updateUserPreference("a@b.co", std::string("pw"), HLVLoginResponse{});
  EXPECT_EQ(HLVUserPrefManager::shared().loggedInUserName(), "a@b.co");
  EXPECT_EQ(HLVUserPrefManager::shared().isUserLoggedIn(), true);
  EXPECT_EQ(text(viewerFile(), "Username"), "a@b.co");
  const auto log = logText();
  const std::string line = "Login: no Secret Service took the account password";
  const auto at = log.find(line);
  ASSERT_NE(at, std::string::npos);
  // Searching on from just behind the first hit proves that the line was logged once.
  EXPECT_EQ(log.find(line, at + 1), std::string::npos);
  // The preferences reach a secret store of their own, which is off too; its message must not come
  // on top of the line above.
  EXPECT_EQ(log.find("secret store did not take"), std::string::npos);
  EXPECT_EQ(log.find("pw\n"), std::string::npos);
}

TEST_F(SignInStore, AnUnreadableUserFileIsLeftAsItIs) {
  // Text that does not parse as a property list makes the user file's steps fail on reading; they
  // must not replace it with a fresh file.
  halvane::test::writeFile(userFile(), "not a property list");
  signin::updateUserPreference("a@b.co", std::string("pw"), fullAnswer());
  EXPECT_EQ(halvane::test::readFile(userFile()), "not a property list");
  // The viewer file is another file: its steps still run.
  EXPECT_EQ(text(viewerFile(), "Username"), "a@b.co");
}

TEST_F(SignInStore, FullLogOutForgetsTheAccountPassword) {
  signin::updateUserPreference("a@b.co", std::string("pw"), HLVLoginResponse{});
  ASSERT_TRUE(accountSecrets_->peek("a@b.co"));
  ASSERT_TRUE(accountSecrets_->set("other@b.co", "keep"));
  // Without an argument the name comes from the user preferences, so this relies on the sign-in
  // above having stored it.
  signin::HLVAccountPassword::forget();  // the signed-in account
  // The removal runs on the queue, so the store may be looked at only after this returns. The
  // minute is an upper limit, not a delay.
  ASSERT_TRUE(signin::HLVAccountPassword::finishPending(std::chrono::seconds(60)));
  EXPECT_FALSE(accountSecrets_->peek("a@b.co"));
  EXPECT_EQ(accountSecrets_->peek("other@b.co"), "keep");
  signin::HLVAccountPassword::forget(std::string("other@b.co"));
  ASSERT_TRUE(signin::HLVAccountPassword::finishPending(std::chrono::seconds(60)));
  EXPECT_FALSE(accountSecrets_->peek("other@b.co"));
}

// Log-out's removal waits on the keyring off the caller's thread; signing in to the same
// account again at once saves after that removal, so the new password is the one kept.
TEST_F(SignInStore, ASignInRightAfterALogOutKeepsItsPassword) {
  ASSERT_TRUE(accountSecrets_->set("a@b.co", "old"));
  auto gate = std::make_shared<GatedSecretStore>(accountSecrets_);
  signin::HLVAccountPassword::setStoreForTests(gate);
  gate->setOpen(false);
  signin::HLVAccountPassword::forget(std::string("a@b.co"));  // returns with the keyring locked
  // Confirms that the removal has reached the closed gate, so that everything queued after it has
  // to wait.
  ASSERT_TRUE(gate->holdsACall());
  bool saved = false;
  // save() waits for the calls queued before it, so it needs a thread of its own: on this one, the
  // line that opens the gate would never be reached.
  std::thread signIn([&] { saved = signin::HLVAccountPassword::save("a@b.co", "new"); });
  EXPECT_FALSE(signin::HLVAccountPassword::finishPending(std::chrono::milliseconds(20)));
  gate->setOpen(true);
  // saved is written by the other thread and may be read only after the join.
  signIn.join();
  EXPECT_TRUE(saved);
  EXPECT_EQ(gate->calls(), (std::vector<std::string>{"remove a@b.co", "set a@b.co"}));
  EXPECT_EQ(accountSecrets_->peek("a@b.co"), "new");
}

TEST_F(SignInStore, TheLastStepWaitsForAStuckRemovalOnlyAsLongAsItIsAllowed) {
  ASSERT_TRUE(accountSecrets_->set("a@b.co", "pw"));
  auto gate = std::make_shared<GatedSecretStore>(accountSecrets_);
  signin::HLVAccountPassword::setStoreForTests(gate);
  gate->setOpen(false);
  signin::HLVAccountPassword::forget(std::string("a@b.co"));
  ASSERT_TRUE(gate->holdsACall());
  // A limit of zero asks without waiting. Giving up does not cancel the removal: it is still held,
  // and completes once the gate opens below.
  EXPECT_FALSE(signin::HLVAccountPassword::finishPending(std::chrono::milliseconds(0)));
  EXPECT_FALSE(signin::HLVAccountPassword::finishPending(std::chrono::milliseconds(30)));
  EXPECT_EQ(accountSecrets_->peek("a@b.co"), "pw");
  gate->setOpen(true);
  EXPECT_TRUE(signin::HLVAccountPassword::finishPending(std::chrono::seconds(60)));
  EXPECT_FALSE(accountSecrets_->peek("a@b.co"));
}

TEST_F(SignInStore, AnotherAccountsSignInForgetsEveryRememberedLoginWithItsPassword) {
  auto& prefs = HLVUserPrefManager::shared();
  // The entries carry a user name and no password, since the password is a separate item in the
  // secret store, found by the computer's id. Removing an entry first and forgetting its id would
  // leave that item out of reach.
  prefs.setWindowsAuthCreds(prefs::Credentials{{"M1", {std::string("u1"), std::nullopt}},
                                               {"M2", {std::string("u2"), std::nullopt}}});
  for (const char* id : {"M1", "M2"})
    ASSERT_TRUE(prefSecrets_->set(platform::store::rememberedLoginItem(id), "pw"));
  // An item that belongs to no entry shows that the items are removed one by one and the store is
  // not emptied.
  ASSERT_TRUE(prefSecrets_->set("unrelated", "stays"));
  signin::forgetRememberedLogins();
  EXPECT_FALSE(prefs.windowsAuthCreds());
  EXPECT_FALSE(prefSecrets_->peek(platform::store::rememberedLoginItem("M1")));
  EXPECT_FALSE(prefSecrets_->peek(platform::store::rememberedLoginItem("M2")));
  EXPECT_EQ(prefSecrets_->peek("unrelated"), "stays");
  // No Secret Service: the entries still go, and the log says the items could not.
  prefs.setWindowsAuthCreds(prefs::Credentials{{"M3", {std::string("u3"), std::nullopt}}});
  prefSecrets_->setAvailable(false);
  signin::forgetRememberedLogins();
  EXPECT_FALSE(prefs.windowsAuthCreds());
  EXPECT_NE(logText().find("did not forget a remembered computer login"), std::string::npos);
}

}  // namespace
}  // namespace viewer::test
