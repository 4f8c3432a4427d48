/*
 * Drives the unattended set-up pane through its real widgets and checks what it shows, sends and
 * stores. SetUpTest supplies a signed-in account, group and computer lists and a shell that counts
 * sign-outs. RegistrationTest adds a scripted back end, reached through the curl client, whose
 * recorded requests are compared with the preferences and notifications left behind. A test writes
 * the account, lists and script first, then shows the pane, types and presses Enable now, because
 * the pane works from that shared state. Queue and clock are moved on by the test itself, so
 * effects appear only after runPending. The last test feeds raw answer bodies straight to
 * judgeConfigureAnswerText.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTest>
#include <QUrlQuery>

#include <nlohmann/json.hpp>

#include "platform/http/Client.h"
#include "tests/support/PeerProcess.h"
#include "viewer/core/controls/HLVRoundedButton.h"
#include "viewer/settings/HLVUnattendedLoginConfigureAnswer.h"
#include "viewer/settings/HLVUnattendedLoginViewController.h"
#include "viewer/settings/HostSetupTestSupport.h"

namespace viewer::test {
namespace {

using platform::store::PropertyList;
using json = nlohmann::json;

HLVHostGroup group(const std::string& name) {
  HLVHostGroup g;
  g.team_name = name;
  return g;
}

// The status is text. In the tests below a host with "1" blocks its name for others, while names
// of hosts with "0" or "2" stay free.
HLVHost host(const std::string& name, const std::string& status) {
  HLVHost h;
  h.host_name = name;
  h.host_status = status;
  return h;
}

// Stands in for the application shell, so a sign-out the pane asks for becomes a number to
// compare. The message passed along is dropped.
class RecordingShell : public HLVShellServices {
 public:
  void logoutOfApplication(const std::string&) override { ++logouts; }
  int logouts = 0;
};

// Holds the state the pane reads through its callbacks and the doubles it reports to. Tests change
// groups_ and computers_ directly; the pane gets the current content the next time it asks.
class SetUpTest : public HostSetupTest {
 protected:
  void SetUp() override {
    HostSetupTest::SetUp();
    shell_ = std::make_shared<RecordingShell>();
    HLVShellServices::setShared(shell_);
  }
  // The pane goes first, while the shell, the HTTP client and the base fixture's queue it may use
  // still exist. The base TearDown comes last for the same reason. Clearing the shared pointers
  // keeps one test's doubles out of the next.
  void TearDown() override {
    pane_.reset();
    HLVShellServices::setShared(nullptr);
    platform::http::Client::setShared(nullptr);
    env_.clear();
    HostSetupTest::TearDown();
  }
  // Builds the dictionary from nothing on each call, so a key given in an earlier call is not
  // carried over into the new one. The entries in `more` are set last, after the common ones.
  void account(const std::string& type,
               std::vector<std::pair<const char*, PropertyList>> more = {}) {
    PropertyList root = PropertyList::dict();
    root.set("UserType", type);
    root.set("LoggedInState", PropertyList(true));
    root.set("LoggedInUsername", std::string("ana@example.com"));
    root.set("viewerToken", std::string("view-token"));
    root.set("proxyTopic", std::string("acct-topic"));
    // The space and the ampersand are deliberate test data: sent unencoded, the form body would
    // break at the "&" and the back end would see "app pw" and a stray field "1".
    root.set("APP_Password", std::string("app pw&1"));
    root.set("uniqueId", std::string("aa:bb:cc"));
    root.set("trust_token", std::string("trust"));
    root.set("HalvaneVersion", std::string("7.6.25"));
    for (auto& [k, v] : more)
      root.set(k, v);
    writeUserPrefRoot(root);
  }
  // Creates the pane on first use, so a test that resets pane_ gets a new one with the same
  // callbacks at its next call. The callbacks capture the fixture, which therefore has to outlive
  // the pane.
  HLVUnattendedLoginViewController& pane() {
    if (!pane_) {
      pane_ = std::make_unique<HLVUnattendedLoginViewController>();
      HLVUnattendedLoginViewController::Shell shell;
      shell.loadViewController = [this](HLVController c) { loaded_.push_back(c); };
      shell.alwaysOnRemoteAccessButtonTitle = [] { return std::string("Always-On Access"); };
      // Returns a copy of the list as it is at the time of the call, which is how a test changes
      // the groups under a pane already shown.
      shell.groups = [this] { return groups_; };
      shell.allComputers = [this] { return computers_; };
      pane_->setShell(shell);
    }
    return *pane_;
  }
  // Showing may leave work on the queue; running it here means that the checks after show() see
  // the finished pane.
  void show() {
    pane().show();
    queue_->runPending();
  }
  // Uses setText, which would cut the text to a QLineEdit's maxLength. The overlong names and keys
  // in the rule tests arrive whole, so the pane's typing limits must not be set that way, or the
  // length messages could not be reached.
  void type(const std::string& name, const std::string& key, const std::string& confirmation) {
    pane().computerNameTextField()->setText(QString::fromStdString(name));
    pane().personalKeyTextField()->setText(QString::fromStdString(key));
    pane().confirmKeyTextField()->setText(QString::fromStdString(confirmation));
  }
  // Reads pane_ directly and does not create it, so pane() or show() has to come first.
  std::string error() const { return pane_->errorLabel()->text().toStdString(); }
  // Gives "<absent>" for a missing key and also for a value that is not a string, so a comparison
  // fails with readable text instead of dereferencing an empty optional.
  static std::string text(const char* key) {
    const PropertyList v = userPrefRoot().get(key);
    return v.asString() ? *v.asString() : "<absent>";
  }
  // Keeps three outcomes apart: "true", "false" and "<absent>". A test expecting "false" thus
  // fails when the flag was not written at all.
  static std::string flag(const char* key) {
    const PropertyList v = userPrefRoot().get(key);
    return v.asBoolean() ? (*v.asBoolean() ? "true" : "false") : "<absent>";
  }

  std::shared_ptr<RecordingShell> shell_;
  std::unique_ptr<HLVUnattendedLoginViewController> pane_;
  std::vector<HLVController> loaded_;
  std::vector<HLVHostGroup> groups_;
  std::vector<HLVHost> computers_;
  // Environment overrides in force for the current back end. Tests that start several back ends in
  // a loop clear them before each new one.
  std::vector<std::unique_ptr<halvane::test::ScopedEnv>> env_;
};

TEST_F(SetUpTest, RowsAndFocusFollowTheUserType) {
  struct Case {
    const char* type;
    bool keys;
    bool group;
    const char* focus;
  };
  // Two independent choices are checked: the key rows are hidden for "Super Admin" only, and the
  // group row shows for the two administrator types. Focus goes to the first key field where there
  // is one, otherwise to the name.
  for (const Case& c : {Case{"Super Admin", false, true, "computerNameTextField"},
                        Case{"Admin Sub User", true, true, "personalKeyTextField"},
                        Case{"User", true, false, "personalKeyTextField"},
                        Case{"Sub User", true, false, "personalKeyTextField"}}) {
    SCOPED_TRACE(c.type);
    account(c.type);
    groups_ = {group("Sales")};
    // A new pane for each user type, so that rows and focus come from this account and not from
    // the round before.
    pane_.reset();
    show();
    EXPECT_EQ(!pane().personalKeyView()->isHidden(), c.keys);
    EXPECT_EQ(!pane().confirmKeyView()->isHidden(), c.keys);
    EXPECT_EQ(!pane().assignGroupView()->isHidden(), c.group);
    // focusWidget() names the child that last asked for focus within the pane, so this works even
    // when the test window is not the active one.
    EXPECT_EQ(pane().focusWidget(), pane().findChild<QWidget*>(c.focus));
  }
}

TEST_F(SetUpTest, GroupListPutsTheDefaultGroupFirstAndKeepsTheSelection) {
  account("Super Admin");
  // Four entries become two: "Recently Accessed" is left out, the second "Default" is dropped as a
  // duplicate, and "Default" moves ahead of "Sales".
  groups_ = {group("Sales"), group("Default"), group("Recently Accessed"), group("Default")};
  show();
  auto* popup = pane().assignGroupPopupButton();
  ASSERT_EQ(popup->count(), 2);
  EXPECT_EQ(popup->itemText(0).toStdString(), "Default");
  EXPECT_EQ(popup->itemText(1).toStdString(), "Sales");
  popup->setCurrentIndex(1);
  groups_ = {group("Lab"), group("Sales"), group("Home")};
  // Called directly, as a host list update would do, to rebuild the popup while "Sales" is
  // selected.
  pane().didUpdateHostList();
  ASSERT_EQ(popup->count(), 3);
  EXPECT_EQ(popup->itemText(0).toStdString(), "Lab");  // no default group: order kept
  EXPECT_EQ(popup->currentText().toStdString(), "Sales");
}

TEST_F(SetUpTest, AdministratorWaitsForTheFirstGroupList) {
  account("Super Admin");
  show();
  // With groups_ still empty an administrator has no group to choose, so the pane shows its
  // progress bar and keeps Enable now off.
  EXPECT_FALSE(pane().loadingIndicator()->isHidden());
  EXPECT_FALSE(pane().enableNowButton()->isEnabled());
  groups_ = {group("Sales")};
  // The notification carries no list. The pane fetches it through the groups callback, so groups_
  // has to be filled before the post.
  platform::notify::LocalCenter::shared().post("HLVHostListUpdate");
  queue_->runPending();
  EXPECT_TRUE(pane().loadingIndicator()->isHidden());
  EXPECT_TRUE(pane().enableNowButton()->isEnabled());
  EXPECT_EQ(pane().assignGroupPopupButton()->count(), 1);
}

TEST_F(SetUpTest, NameAndKeyRules) {
  struct Case {
    std::string name;
    std::string key;
    std::string confirmation;
    const char* error;
    const char* focus;  // nullptr: the focus is not moved by the rule
  };
  const std::string fifty(50, 'n');
  // The rows fix the order of the rules as well as their texts. An empty name fails with no
  // message at all, only the focus moves; a key's length is judged before the name is compared
  // with other computers.
  const Case cases[] = {
      {"", "good-key", "good-key", "", "computerNameTextField"},
      {fifty + "n", "good-key", "good-key",
       "The computer name cannot be longer than 50 characters.", "computerNameTextField"},
      {"lab", "", "", "Please enter a valid key.", "personalKeyTextField"},
      {"lab", "abc", "abc", "The key must be 4 to 15 characters long.", "personalKeyTextField"},
      {"lab", std::string(16, 'k'), std::string(16, 'k'),
       "The key must be 4 to 15 characters long.", "personalKeyTextField"},
      {"lab", "good-key", "good-kez", "The keys do not match.", "confirmKeyTextField"},
      {"lab", " goodkey", " goodkey", "The key cannot start or end with a space.", nullptr},
      {"Build-Box", "good-key", "good-key", "This computer name is already in use.",
       "computerNameTextField"},
      // A bad key and a name in use: the key's message.
      {"build-box", "abc", "abc", "The key must be 4 to 15 characters long.",
       "personalKeyTextField"},
      {"lab.mac", "good-key", "good-key",
       "The computer name can contain only the letters A to Z, digits, hyphens and underscores.",
       nullptr},
      {"caf\xc3\xa9", "good-key", "good-key",
       "The computer name can contain only the letters A to Z, digits, hyphens and underscores.",
       nullptr},
  };
  account("User");
  // The stored name has blanks around it and lower case, yet "Build-Box" collides with it: names
  // are compared trimmed and without regard to case. The default-built host checks that an entry
  // with nothing filled in does no harm.
  computers_ = {host(" build-box ", "1"), host("sleepy", "0"), host("busy", "2"), HLVHost{}};
  show();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " / " + c.key);
    // Puts the focus in a known place first, so that a case expecting another field shows the rule
    // itself moved it.
    pane().computerNameTextField()->setFocus();
    type(c.name, c.key, c.confirmation);
    // A leftover text that the check has to replace. Without it the empty-name case, which expects
    // "", would pass even if validateFields never touched the label.
    pane().errorLabel()->setText(QStringLiteral("before"));
    EXPECT_FALSE(pane().validateFields());
    EXPECT_EQ(error(), c.error);
    if (c.focus)
      EXPECT_EQ(pane().focusWidget(), pane().findChild<QWidget*>(c.focus));
  }
  // Passing: exactly 50 characters, blanks trimmed, inner spaces, names held only by
  // computers that are not online.
  for (const std::string& name :
       std::vector<std::string>{fifty, "  lab mac  ", "sleepy", "BUSY", "O'Neil_2-x"}) {
    SCOPED_TRACE(name);
    // The key "good key" has a space inside, which is allowed; only a space at either end is
    // refused.
    type(name, "good key", "good key");
    EXPECT_TRUE(pane().validateFields()) << error();
  }
  // Four characters is the shortest key that passes, and the fifteen further down the longest. The
  // cases above fail with three and sixteen.
  type("  lab mac  ", "abcd", "abcd");
  EXPECT_TRUE(pane().validateFields());
  // The blanks around the name are gone but the inner one stays, so this is the text later sent
  // and stored as the host's description.
  EXPECT_EQ(pane().newHostDescription(), "lab mac");
  type("lab", std::string(15, 'k'), std::string(15, 'k'));
  EXPECT_TRUE(pane().validateFields());
}

// The name and the keys stop at their upper limits as they are typed, silently: the rules'
// messages come with registering.
TEST_F(SetUpTest, TypingStopsAtTheNamesAndKeysLimits) {
  account("User");
  show();
  struct Case {
    QLineEdit* field;
    int limit;
  };
  for (const Case& c :
       {Case{pane().computerNameTextField(), 50}, Case{pane().personalKeyTextField(), 15},
        Case{pane().confirmKeyTextField(), 15}}) {
    SCOPED_TRACE(c.field->objectName().toStdString());
    c.field->clear();
    pane().errorLabel()->clear();
    // Sends key events one by one, the way a user types, where type() would set the text at once.
    // Three characters too many are offered: 53 for the name leave 50, and 18 for a key leave 15.
    QTest::keyClicks(c.field, QString(c.limit + 3, QLatin1Char('k')));
    EXPECT_EQ(c.field->text(), QString(c.limit, QLatin1Char('k')));
    EXPECT_EQ(error(), "");
  }
}

// A super administrator has no key to give here (none is stored either): only the name's
// rules apply, and in the same order as for everyone else.
TEST_F(SetUpTest, SuperAdminIsHeldToTheNameRulesOnly) {
  struct Case {
    std::string name;
    const char* error;  // nullptr: passes
  };
  const Case cases[] = {
      {"", ""},
      {std::string(51, 'n'), "The computer name cannot be longer than 50 characters."},
      {"Build-Box", "This computer name is already in use."},
      {"lab.mac",
       "The computer name can contain only the letters A to Z, digits, hyphens and underscores."},
      {"lab", nullptr},
      {"sleepy", nullptr},
  };
  account("Super Admin");
  groups_ = {group("Sales")};
  computers_ = {host(" build-box ", "1"), host("sleepy", "0")};
  show();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Empty keys would stop a "User" with "Please enter a valid key."; here they must not matter,
    // because the key rows are hidden for this type.
    type(c.name, "", "");
    pane().errorLabel()->setText(QStringLiteral("before"));
    EXPECT_EQ(pane().validateFields(), c.error == nullptr);
    // A pass has to clear the label too: "before" must be gone, not just left without a new
    // message.
    EXPECT_EQ(error(), c.error ? c.error : "");
  }
}

// An administrator's sub-user sees the key rows: the keys it types are the ones checked,
// whatever the preferences hold (the stored ones are emptied at sign-in).
TEST_F(SetUpTest, AdminSubUserRegistersTheTypedKeys) {
  account("Admin Sub User", {{"hostKey", PropertyList(std::string("stored-key"))},
                             {"confirmhostKey", PropertyList(std::string("stored-key"))}});
  groups_ = {group("Sales")};
  show();
  // Both typed keys are empty while the preferences hold a matching pair. Falling back to the
  // stored pair would make this pass, so the refusal shows that the fields decide.
  type("lab", "", "");
  EXPECT_FALSE(pane().validateFields());
  EXPECT_EQ(error(), "Please enter a valid key.");
  type("lab", "typed-key", "other-key");
  EXPECT_FALSE(pane().validateFields());
  // Writes the preferences again without the stored keys while the same pane stays open; the typed
  // pair has to pass without them.
  account("Admin Sub User");
  type("lab", "typed-key", "typed-key");
  EXPECT_TRUE(pane().validateFields());
}

// Showing the pane used to clear isPersonalKeySet, so an administrator's chosen key was
// later replaced by the derived one.
TEST_F(SetUpTest, ShowingThePaneKeepsTheKeyInForce) {
  account("Super Admin", {{"isPersonalKeySet", PropertyList(true)}});
  groups_ = {group("Sales")};
  show();
  pane().hide();
  // Shown twice with a hide between, so both the first display and a return to the pane are
  // covered.
  show();
  EXPECT_EQ(flag("isPersonalKeySet"), "true");
}

// ---- Registration against the fake back end ----------------------------------------------

class RegistrationTest : public SetUpTest {
 protected:
  // The script maps a request path to its list of answers, taken in turn, so a path asked twice
  // can answer differently each time. The function returns void because ASSERT_TRUE leaves it with
  // a plain return.
  void backend(const json& script) {
    backend_ = std::make_unique<halvane::test::FakeBackend>(script.dump());
    ASSERT_TRUE(backend_->started()) << backend_->error();
    platform::http::Client::setShared(platform::http::makeCurlClient());
    // Both origins point at the one back end. Its records therefore hold the two kinds of request
    // in a single list, and their order can be checked.
    for (const char* name : {"HALVANE_ORIGIN_JSP", "HALVANE_ORIGIN_CGI"})
      env_.push_back(std::make_unique<halvane::test::ScopedEnv>(name, backend_->origin()));
    env_.push_back(std::make_unique<halvane::test::ScopedEnv>("HALVANE_CA_FILE",
                                                              halvane::test::testCa().caFile));
  }
  // The message is JSON text inside a JSON body, so it is dumped twice. For {"error": 1} the body
  // reads {"code":200,"message":"{\"error\":1}","status":"OK"}, and the client has to parse it in
  // two steps.
  static json configureAnswer(const json& message, const char* status = "OK") {
    return {{"body", json{{"status", status}, {"code", 200}, {"message", message.dump()}}.dump()}};
  }
  // Presses Enable now and waits until the set-up has ended.
  void enable(const std::string& name, const std::string& key = "good-key") {
    // Shows the pane again even if the test has already done so, so selections made earlier have
    // to survive a second show().
    show();
    type(name, key, key);
    pane().enableNowAction();
    // The answers come from another process in real time, so the queue is run in short slices
    // until the pane reports the end. Waiting without running it would leave the pane's queued
    // work undone and end in a timeout.
    ASSERT_TRUE(halvane::test::waitFor([&] {
      queue_->runPendingFor(20);
      return !pane().actionInProgress();
    }));
    // The action can end with work still queued, such as a notification; this runs it before the
    // caller checks anything.
    queue_->runPending();
  }
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& line : backend_->records())
      out.push_back(json::parse(line).value("target", ""));
    return out;
  }
  // The index counts all requests in order of arrival, not those of one path, and at() throws if
  // there were fewer. QUrlQuery leaves "+" as it is, so a space in a value compares equal only if
  // it was sent as %20.
  std::map<std::string, std::string> form(std::size_t i) const {
    const json r = json::parse(backend_->records().at(i));
    QUrlQuery query(QString::fromStdString(r.value("body", "")));
    std::map<std::string, std::string> out;
    for (const auto& [k, v] : query.queryItems(QUrl::FullyDecoded))
      out[k.toStdString()] = v.toStdString();
    return out;
  }
  std::vector<std::string> posted() const {
    std::vector<std::string> out;
    for (const auto& n : center_->posted())
      out.push_back(n.name);
    return out;
  }
  static const char* kConfigure;
  static const char* kUpdate;
  std::unique_ptr<halvane::test::FakeBackend> backend_;
};
const char* RegistrationTest::kConfigure = "/hlvnew/api/config/v1/configureClients";
const char* RegistrationTest::kUpdate = "/cgi-bin/hlv/v1/update_host_info.cgi";

TEST_F(RegistrationTest, FirstSetUpRegistersRecordsAndSignalsThenReturnsToTheList) {
  backend({{kConfigure, {configureAnswer({{"access_token", "tok-1"}, {"proxy_topic", "ht-1"}})}},
           {kUpdate, {{{"body", "OK"}}}}});
  // Another account's token is already recorded. The registration has to add its own entry after
  // it and leave this one alone.
  account("User", {{"loggedInHostIDS", PropertyList(PropertyList::Array{[] {
                      PropertyList d = PropertyList::dict();
                      d.set("bo@example.com", std::string("tok-bo"));
                      return d;
                    }()})}});
  enable("  lab mac  ");
  ASSERT_EQ(paths(), (std::vector<std::string>{kConfigure, kUpdate}));
  const auto configure = form(0);
  // Comparing whole maps also catches a field too many or missing. The "os" value depends on the
  // machine, so it is compared with itself here and by its prefix afterwards.
  EXPECT_EQ(configure, (std::map<std::string, std::string>{{"token", "view-token"},
                                                           {"topic_id", "acct-topic"},
                                                           {"app_pwd", "app pw&1"},
                                                           {"id", "aa:bb:cc"},
                                                           {"os", configure.at("os")},
                                                           {"host_description", "lab mac"},
                                                           {"version", "7.6.25"},
                                                           {"trust_token", "trust"}}));
  EXPECT_EQ(configure.at("os").rfind("MACOSX", 0), 0u);
  // The update presents the token that the configure answer has just issued, which is why the two
  // requests cannot change places.
  EXPECT_EQ(form(1).at("token"), "tok-1");
  EXPECT_EQ(form(1).at("offline"), "0");
  EXPECT_EQ(text("hostID"), "tok-1");
  EXPECT_EQ(text("ProxyTopicHost"), "ht-1");
  EXPECT_EQ(text("HostDescription"), "lab mac");
  EXPECT_EQ(text("hostKey"), "good-key");
  EXPECT_EQ(flag("ConfiguredState"), "true");
  EXPECT_EQ(flag("isPersonalKeySet"), "false");
  EXPECT_EQ(flag("isServiceEnabled"), "true");
  const PropertyList ids = userPrefRoot().get("loggedInHostIDS");
  ASSERT_EQ(ids.asArray()->size(), 2u);
  EXPECT_EQ(*ids.asArray()->at(0).get("bo@example.com").asString(), "tok-bo");
  EXPECT_EQ(*ids.asArray()->at(1).get("ana@example.com").asString(), "tok-1");
  EXPECT_EQ(posted(), std::vector<std::string>{"EnableAction"});
  const PropertyList disabled =
      platform::store::UserDefaults::standard().objectForKey("selfHostDisabled");
  ASSERT_TRUE(disabled.asBoolean());
  EXPECT_FALSE(*disabled.asBoolean());
  EXPECT_TRUE(loaded_.empty());
  // The clock is moved by hand. The pane goes back to the host list 3000 ms after success: at 2999
  // nothing has been loaded, and one more millisecond loads it. Advancing alone is not enough, as
  // the timer's work runs in runPending.
  clock_->advance(std::chrono::milliseconds(2999));
  queue_->runPending();
  EXPECT_TRUE(loaded_.empty());
  clock_->advance(std::chrono::milliseconds(1));
  queue_->runPending();
  EXPECT_EQ(loaded_, std::vector<HLVController>{HLVController::hostList});
}

TEST_F(RegistrationTest, RefreshOfAnEarlierRegistrationOnlyUpdatesTheHost) {
  // Only the update is scripted. The account already has a token in loggedInHostIDS, so the pane
  // reuses it and asks for no new registration.
  backend({{kUpdate, {{{"body", "OK"}}}}});
  PropertyList ids = PropertyList::dict();
  ids.set("ana@example.com", std::string("tok-old"));
  account("Sub User", {{"loggedInHostIDS", PropertyList(PropertyList::Array{ids})},
                       {"hostID", PropertyList(std::string("tok-old"))},
                       {"isServiceEnabled", PropertyList(true)}});
  enable("lab");
  ASSERT_EQ(paths(), std::vector<std::string>{kUpdate});
  EXPECT_EQ(form(0).at("token"), "tok-old");
  EXPECT_EQ(text("hostID"), "tok-old");
  // No configure answer supplied a topic for the host, and the stored value equals the account's
  // own proxyTopic.
  EXPECT_EQ(text("ProxyTopicHost"), "acct-topic");
  EXPECT_EQ(flag("ConfiguredState"), "true");
  ASSERT_EQ(center_->posted().size(), 1u);
  EXPECT_EQ(center_->posted()[0].name, "ENABELE_BOTH_HOST");
  EXPECT_EQ(*center_->posted()[0].userInfo.get("CONNECTION_TYPE").asString(), "Unattended");
}

TEST_F(RegistrationTest, UnknownHostTokenRegistersAnew) {
  // The two update answers are used in turn: the first rejects "tok-old", the second accepts the
  // update that follows the new registration. That gives the path update, configure, update, with
  // no sign-out.
  backend({{kUpdate, {{{"body", "Error: No such Active Token Found"}}, {{"body", "OK"}}}},
           {kConfigure, {configureAnswer({{"access_token", "tok-new"}, {"proxy_topic", "ht"}})}}});
  PropertyList ids = PropertyList::dict();
  ids.set("ana@example.com", std::string("tok-old"));
  account("User", {{"loggedInHostIDS", PropertyList(PropertyList::Array{ids})},
                   {"hostID", PropertyList(std::string("tok-old"))}});
  enable("lab");
  EXPECT_EQ(paths(), (std::vector<std::string>{kUpdate, kConfigure, kUpdate}));
  EXPECT_EQ(text("hostID"), "tok-new");
  EXPECT_EQ(flag("ConfiguredState"), "true");
  EXPECT_EQ(shell_->logouts, 0);
}

TEST_F(RegistrationTest, OutcomesOfTheRegistration) {
  struct Case {
    const char* what;
    json script;
    const char* configured;
    int logouts;
    const char* error;
  };
  const json keep = {{"body", "OK"}};
  const char* internet = "Unable to reach the server. Please check your Internet connection.";
  // The script decides how far each case gets. Some end at the configure request, others register
  // and fail at the update. Only the refused account signs out, and it shows no text. For an
  // update refusal the leading "Error: " is removed and the rest is shown unchanged, markup
  // included.
  const Case cases[] = {
      {"name taken",
       {{kConfigure, {configureAnswer({{"error", 1}})}}},
       "false",
       0,
       "A computer with this name already exists. Please try a different name."},
      {"host description taken",
       {{kConfigure, {configureAnswer({{"access_token", "t"}})}},
        {kUpdate, {{{"body", "Error: Host description not available"}}}}},
       "false",
       0,
       "A computer with this name already exists. Please try a different name."},
      {"refused account", {{kConfigure, {configureAnswer({}, "UNAUTHORIZED")}}}, "false", 1, ""},
      // These used to sign out or count as success; each keeps the host identity and
      // says why: the internet text when no usable answer came, the back end's own text
      // for a refusal.
      {"no answer", {{kConfigure, {{{"drop", true}}}}}, "false", 0, internet},
      {"undecodable message",
       {{kConfigure,
         {{{"body", json{{"status", "OK"}, {"code", 200}, {"message", "{nope"}}.dump()}}}}},
       "false",
       0,
       internet},
      {"unanswered update",
       {{kConfigure, {configureAnswer({{"access_token", "t2"}, {"proxy_topic", "p2"}})}},
        {kUpdate, {{{"drop", true}}}}},
       "false",
       0,
       internet},
      {"other update refusal",
       {{kConfigure, {configureAnswer({{"access_token", "t3"}, {"proxy_topic", "p3"}})}},
        {kUpdate, {{{"body", "Error: <b>something</b> else"}}}}},
       "false",
       0,
       "<b>something</b> else"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The overrides naming the previous round's back end have to go before backend() adds those
    // for the new one.
    env_.clear();
    backend(c.script);
    // A hostID alone does not make this a refresh: with no loggedInHostIDS entry for the account,
    // the first request is still a registration.
    account("Super Admin", {{"hostID", PropertyList(std::string("tok-before"))},
                            {"ProxyTopicHost", PropertyList(std::string("topic-before"))}});
    groups_ = {group("Sales")};
    shell_->logouts = 0;
    center_->clear();
    pane_.reset();
    enable("lab");
    EXPECT_EQ(flag("ConfiguredState"), c.configured);
    EXPECT_EQ(shell_->logouts, c.logouts);
    EXPECT_EQ(error(), c.error);
    if (std::string(c.configured) == "false") {
      // Holds even where the configure request succeeded: "t2" and "p2" were issued, but after the
      // failed update the earlier token and topic are still the ones in the preferences.
      EXPECT_EQ(text("hostID"), "tok-before");
      EXPECT_EQ(text("ProxyTopicHost"), "topic-before");
      // Exactly one notification reports the failure. A failed refresh of a computer already set
      // up posts none, as the next test checks.
      EXPECT_EQ(posted(), std::vector<std::string>{"notconfigured"});
    }
  }
}

// A failed refresh of a computer already set up leaves it set up, as its host service stays
// on: the tray goes on offering Disable and the log-out still switches it off.
TEST_F(RegistrationTest, AFailedRefreshKeepsTheEarlierSetUpWhole) {
  const char* internet = "Unable to reach the server. Please check your Internet connection.";
  struct Case {
    const char* what;
    json script;
    const char* error;
  };
  const Case cases[] = {
      {"name taken",
       {{kUpdate, {{{"body", "Error: Host description not available"}}}}},
       "A computer with this name already exists. Please try a different name."},
      {"no answer", {{kUpdate, {{{"drop", true}}}}}, internet},
      {"refused", {{kUpdate, {{{"body", "Error: try later"}}}}}, "try later"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    env_.clear();
    backend(c.script);
    PropertyList ids = PropertyList::dict();
    ids.set("ana@example.com", std::string("tok-old"));
    // A complete earlier set-up, with each value different from what is typed later, so that any
    // part overwritten by the failed attempt shows up.
    account("User", {{"loggedInHostIDS", PropertyList(PropertyList::Array{ids})},
                     {"hostID", PropertyList(std::string("tok-old"))},
                     {"ProxyTopicHost", PropertyList(std::string("topic-old"))},
                     {"HostDescription", PropertyList(std::string("old name"))},
                     {"hostKey", PropertyList(std::string("old-key"))},
                     {"confirmhostKey", PropertyList(std::string("old-key"))},
                     {"ConfiguredState", PropertyList(true)},
                     {"isServiceEnabled", PropertyList(true)}});
    center_->clear();
    pane_.reset();
    // The new name and key must not reach the preferences unless the update succeeds.
    enable("new name", "new-key");
    EXPECT_EQ(error(), c.error);
    EXPECT_EQ(flag("ConfiguredState"), "true");
    EXPECT_EQ(flag("isServiceEnabled"), "true");
    EXPECT_EQ(text("HostDescription"), "old name");
    EXPECT_EQ(text("hostKey"), "old-key");
    EXPECT_EQ(text("hostID"), "tok-old");
    EXPECT_EQ(text("ProxyTopicHost"), "topic-old");
    const PropertyList kept = userPrefRoot().get("loggedInHostIDS");
    ASSERT_EQ(kept.asArray()->size(), 1u);
    EXPECT_EQ(*kept.asArray()->at(0).get("ana@example.com").asString(), "tok-old");
    EXPECT_TRUE(posted().empty());
  }
}

// An administrator's sub-user registers the key it typed, not one stored before.
TEST_F(RegistrationTest, AdminSubUsersTypedKeyIsRegistered) {
  // The same topic gives a super administrator the derived key "abcd". Here "typed-key" has to be
  // stored instead, so both the stored and the derived key are ruled out.
  backend({{kConfigure, {configureAnswer({{"access_token", "tok"}, {"proxy_topic", "abcdefgh"}})}},
           {kUpdate, {{{"body", "OK"}}}}});
  account("Admin Sub User", {{"hostKey", PropertyList(std::string("stored-key"))},
                             {"confirmhostKey", PropertyList(std::string("stored-key"))}});
  groups_ = {group("Sales")};
  enable("lab", "typed-key");
  EXPECT_EQ(flag("ConfiguredState"), "true");
  EXPECT_EQ(text("hostKey"), "typed-key");
  EXPECT_EQ(text("confirmhostKey"), "typed-key");
}

// "No such Active Token Found" ends the earlier registration: a re-registration that fails
// does not put its dead token back. The computer is no longer set up, nothing presents
// the token again, and the pane says that the earlier set-up has ended.
TEST_F(RegistrationTest, AnEndedRegistrationIsNotPutBack) {
  const std::string ended = "The server has ended this computer's earlier set-up. ";
  struct Case {
    const char* what;
    json configure;
    std::string error;
  };
  const Case cases[] = {
      {"name taken", configureAnswer({{"error", 1}}),
       ended + "A computer with this name already exists. Please try a different name."},
      {"no answer", {{"drop", true}},
       ended + "Unable to reach the server. Please check your Internet connection."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    env_.clear();
    backend({{kUpdate, {{{"body", "Error: No such Active Token Found"}}}},
             {kConfigure, {c.configure}}});
    PropertyList ids = PropertyList::dict();
    ids.set("ana@example.com", std::string("tok-old"));
    PropertyList other = PropertyList::dict();
    other.set("bo@example.com", std::string("tok-bo"));
    // The ended token is in the second entry, behind another account's. Removing it must take out
    // the right one, not simply the first or the whole list.
    account("User", {{"loggedInHostIDS", PropertyList(PropertyList::Array{other, ids})},
                     {"hostID", PropertyList(std::string("tok-old"))},
                     {"ConfiguredState", PropertyList(true)},
                     {"isServiceEnabled", PropertyList(true)}});
    center_->clear();
    pane_.reset();
    enable("new name", "new-key");
    // The one update presented the old token; then only registrations (a dropped answer
    // may be asked again).
    const auto sent = paths();
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[0], kUpdate);
    // A second update would present the dead token again, or claim a registration that did not
    // succeed.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), std::string(kUpdate)), 1);
    EXPECT_EQ(error(), c.error);
    EXPECT_EQ(flag("ConfiguredState"), "false");
    EXPECT_EQ(text("hostID"), "<absent>");
    const PropertyList kept = userPrefRoot().get("loggedInHostIDS");
    ASSERT_EQ(kept.asArray()->size(), 1u);
    EXPECT_EQ(*kept.asArray()->at(0).get("bo@example.com").asString(), "tok-bo");
  }
  // The next Enable now registers anew at once, and a failure of its own says nothing of
  // an earlier set-up.
  env_.clear();
  // Neither the account nor the pane is reset: this attempt starts from what the last round left,
  // with "tok-old" gone from the preferences. That is why the configure request now comes first
  // and the error lacks the "ended" sentence.
  backend({{kConfigure, {configureAnswer({{"error", 1}})}}});
  enable("new name", "new-key");
  EXPECT_EQ(paths(), std::vector<std::string>{kConfigure});
  EXPECT_EQ(error(), "A computer with this name already exists. Please try a different name.");
}

// The same pane tries again after a failed refresh, and again.
TEST_F(RegistrationTest, AFailedRefreshCanBeTriedAgain) {
  // Two different refusals in turn, so the second message can only come from the second attempt
  // and not from a label left over from the first.
  backend({{kUpdate,
            {{{"body", "Error: Host description not available"}}, {{"body", "Error: Later"}}}}});
  PropertyList ids = PropertyList::dict();
  ids.set("ana@example.com", std::string("tok-old"));
  account("User", {{"loggedInHostIDS", PropertyList(PropertyList::Array{ids})},
                   {"hostID", PropertyList(std::string("tok-old"))},
                   {"ConfiguredState", PropertyList(true)},
                   {"isServiceEnabled", PropertyList(true)}});
  enable("name one", "new-key");
  EXPECT_EQ(error(), "A computer with this name already exists. Please try a different name.");
  enable("name two", "new-key");
  EXPECT_EQ(paths(), (std::vector<std::string>{kUpdate, kUpdate}));
  EXPECT_EQ(error(), "Later");
  EXPECT_EQ(flag("ConfiguredState"), "true");
}

TEST_F(RegistrationTest, AdministratorsKeyIsDerivedFromTheNewTopic) {
  // The key is the first four characters of the topic in the answer: "abcdefgh" gives "abcd". It
  // can only be known after the registration has been answered.
  backend({{kConfigure, {configureAnswer({{"access_token", "tok"}, {"proxy_topic", "abcdefgh"}})}},
           {kUpdate, {{{"body", "OK"}}}}});
  account("Super Admin");
  groups_ = {group("Default"), group("Sales")};
  show();
  // Selected before enable() shows the pane a second time, so "Sales" also has to survive that
  // rebuild to be stored as the chosen group.
  pane().assignGroupPopupButton()->setCurrentIndex(1);
  // enable() also fills in "good-key", but the key rows are hidden for this type and the typed
  // text is ignored.
  enable("lab");
  EXPECT_EQ(text("hostKey"), "abcd");
  EXPECT_EQ(text("confirmhostKey"), "abcd");
  const PropertyList chosen =
      platform::store::UserDefaults::standard().objectForKey("configureGroupName");
  ASSERT_TRUE(chosen.asString());
  EXPECT_EQ(*chosen.asString(), "Sales");
}

TEST_F(RegistrationTest, NothingStartsWithoutANetwork) {
  backend({{kConfigure, {configureAnswer({{"access_token", "tok"}})}}});
  account("User");
  setReachable(false);
  show();
  // Name and keys are valid, so the missing network is the only thing that can stop the action. It
  // has to do so at once: nothing is in progress right after the press, and no request was
  // recorded.
  type("lab", "good-key", "good-key");
  pane().enableNowAction();
  EXPECT_FALSE(pane().actionInProgress());
  EXPECT_TRUE(backend_->records().empty());
}

}  // namespace
}  // namespace viewer::test

namespace viewer::test {
namespace {

// Checks the judgement of an answer by itself, without pane or network. Only a usable token
// together with an accepting status and no error counts as registered; each malformed body has to
// give Kind::failed rather than an exception.
TEST(ConfigureAnswerTest, BadAnswersFailCleanly) {
  using Kind = HLVConfigureAnswer::Kind;
  // Takes the message as a ready string, unlike configureAnswer, so that text which is not valid
  // JSON can be put inside a valid envelope.
  auto envelope = [](const std::string& status, const nlohmann::json& message) {
    return nlohmann::json{{"status", status}, {"code", 200}, {"message", message}}.dump();
  };
  struct Case {
    const char* what;
    std::string body;
    Kind kind;
  };
  // Some rows carry a token and still must not register: "FORBIDDEN" outranks it, an "error" given
  // as a string spoils the answer, and a well-formed message of more than 70000 characters is
  // refused for its size. An error of 0 counts as none, while 2 means the name is taken, as 1 does
  // above.
  const Case cases[] = {
      {"not JSON", "<html>", Kind::failed},
      {"no message", R"({"status":"OK","code":200})", Kind::failed},
      {"message not JSON", envelope("OK", "{nope"), Kind::failed},
      {"token of the wrong kind", envelope("OK", R"({"access_token":5})"), Kind::failed},
      {"error of the wrong kind", envelope("OK", R"({"access_token":"t","error":"1"})"),
       Kind::failed},
      {"empty token", envelope("OK", R"({"access_token":""})"), Kind::failed},
      {"huge message",
       envelope("OK", R"({"access_token":"t","pad":")" + std::string(70000, 'x') + "\"}"),
       Kind::failed},
      {"refused", envelope("FORBIDDEN", R"({"access_token":"t"})"), Kind::loggedOut},
      {"name taken", envelope("OK", R"({"error":2})"), Kind::nameTaken},
      {"registered", envelope("OK", R"({"access_token":"t","proxy_topic":"p","error":0})"),
       Kind::registered},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const HLVConfigureAnswer answer = judgeConfigureAnswerText(c.body);
    EXPECT_EQ(answer.kind, c.kind);
    // The token is handed on only with Kind::registered, so a caller cannot pick one up from a
    // refused or malformed answer that happened to contain it.
    EXPECT_EQ(answer.response.access_token.has_value(), c.kind == Kind::registered);
  }
}

}  // namespace
}  // namespace viewer::test
