/*
 * Drives the real proxy window through its public methods and checks three places afterwards: the
 * fields shown, the preference file, and the password store. Work passes from the window to its
 * worker and comes back on the main queue, so the fixture pumps both until they are idle before a
 * test looks at a result. The locked-keyring tests put a gate in front of the password stores
 * instead, which holds the worker in the middle of a call while the test acts on the window. In
 * that state only the main queue may be pumped, since waiting for the worker would never end.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QRadioButton>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "viewer/settings/HLVProxySettingsViewController.h"
#include "viewer/settings/HostSetupTestSupport.h"

namespace viewer::test {
namespace {

using platform::store::PropertyList;
using Type = HLVProxySettingsViewController::ProxyType;

// One window object serves a whole test and is kept across closings, so a reference from open()
// stays valid after save() or reopen(). Preferences and stores come from the base fixture, the
// proxy environment from here.
class ProxySettingsTest : public HostSetupTest {
 protected:
  void SetUp() override {
    HostSetupTest::SetUp();
    // Both spellings are overridden for the length of the test, so that proxy variables of the
    // machine running it cannot decide the outcome.
    for (const char* name :
         {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY"}) {
      env_.push_back(std::make_unique<halvane::test::ScopedEnv>(name, ""));
    }
    // The desktop's own proxy settings: this process's, at their defaults (none by hand).
    env_.push_back(std::make_unique<halvane::test::ScopedEnv>("GSETTINGS_BACKEND", "memory"));
  }
  void TearDown() override {
    // The window goes first, while the environment and the base fixture it works with are still in
    // place.
    window_.reset();
    env_.clear();
    HostSetupTest::TearDown();
  }
  // The window as the status item opens it, shown (loaded on its first showing), once
  // what it asked its worker has come back.
  HLVProxySettingsViewController& open() {
    // Built on first use, so a test can write the preferences it wants loaded before it calls
    // open().
    if (!window_)
      window_ = std::make_unique<HLVProxySettingsViewController>();
    window_->show();
    settle();
    return *window_;
  }
  // The same window is hidden and shown, not rebuilt: whatever it displays afterwards has to come
  // from the reload on showing. After a save the window is already closed and hide() changes
  // nothing.
  void reopen() {
    window_->hide();
    window_->show();
    settle();
  }
  // Until neither the window's worker nor the main queue has anything left to do.
  void settle() {
    // The worker is drained first because its results arrive as main-queue tasks, and those tasks
    // may give the worker something new. The loop ends after a pass in which the main queue had
    // nothing to run. Never call this with the keyring gate closed: the drain would wait for the
    // held call.
    do
      window_->drainWorkerForTests();
    while (queue_->runPending() > 0);
  }
  // OK, and the save it started, to its end.
  bool save() {
    // The result says whether OK accepted the entry and started a save, so it is taken before
    // settle() lets that save finish.
    const bool saved = window_->okAction();
    settle();
    return saved;
  }
  // Leaves the entry unsaved, for the test to save or not. The choice is made before the fields
  // are filled because switching to manual can empty them.
  void manual(const std::string& server,
              const std::string& port,
              bool auth = false,
              const std::string& user = "",
              const std::string& password = "") {
    auto& w = open();
    w.proxySelectionAction(2);
    w.setServerFieldValue(server);
    w.setPortFieldValue(port);
    w.setProxyServerRequiresPassword(auth);
    w.setUsernameFieldValue(user);
    w.setPasswordFieldValue(password);
  }
  // Reads back one entry of a stored choice, from either form: "proxySettings" is a dictionary,
  // "ProxySettings" a list whose first element is used. A missing key, a missing entry and a value
  // that is not a string all give "<absent>", which keeps them apart from a stored empty string.
  static std::string storedText(const char* key, const char* entry) {
    const PropertyList root = userPrefRoot();
    const PropertyList* d = root.find(key);
    if (d && d->isArray() && !d->asArray()->empty())
      d = &d->asArray()->front();
    const PropertyList* v = d ? d->find(entry) : nullptr;
    return v && v->asString() ? *v->asString() : std::string("<absent>");
  }

  std::vector<std::unique_ptr<halvane::test::ScopedEnv>> env_;
  std::unique_ptr<HLVProxySettingsViewController> window_;
};

// The preferences hold no choice yet, so the stored NO_PROXY can only come from the opening
// itself; nothing here presses OK.
TEST_F(ProxySettingsTest, FirstOpeningStoresNoProxy) {
  auto& w = open();
  EXPECT_EQ(storedText("proxySettings", "PROXY_TYPE"), "NO_PROXY");
  EXPECT_EQ(w.selectedProxyType(), Type::noProxy);
  EXPECT_TRUE(w.shouldBlockUI());
}

// The limits are tried from both sides: 0 and 65536 are refused, 1 and 65535 saved. The entries
// with a letter, a leading space and a minus sign show that the whole text must be digits, not
// merely start with or contain a number.
TEST_F(ProxySettingsTest, ManualEntryNeedsAServerAndAPortOfOneTo65535InDigits) {
  struct Case {
    const char* server;
    const char* port;
    const char* error;  // nullptr: saved
  };
  const Case cases[] = {
      {"", "3128", "Server can't be blank."},
      {"proxy.lan", "", "Port can't be blank."},
      {"proxy.lan", "0", "Port can't be blank."},
      {"proxy.lan", "65536", "Port can't be blank."},
      {"proxy.lan", "31a8", "Port can't be blank."},
      {"proxy.lan", " 80", "Port can't be blank."},
      {"proxy.lan", "-1", "Port can't be blank."},
      {"proxy.lan", "1", nullptr},
      {"proxy.lan", "65535", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.server) + ":" + c.port);
    // Wiped for each case, so that a proxy saved by one cannot satisfy the checks of the next.
    writeUserPrefRoot(PropertyList::dict());
    manual(c.server, c.port);
    EXPECT_EQ(save(), c.error == nullptr);
    if (c.error) {
      EXPECT_EQ(window_->errorFieldValue(), c.error);
      // Not compared with NO_PROXY, because the entry may also be absent: the window stores that
      // default once, and after a refused case it is still open when the next one wipes the
      // preferences.
      EXPECT_NE(storedText("proxySettings", "PROXY_TYPE"), "MANUAL_PROXY");
      EXPECT_EQ(storedText("ProxySettings", "PROXY_TYPE"), "<absent>");
    } else {
      EXPECT_EQ(storedText("proxySettings", "PROXY_PORT"), c.port);
      EXPECT_EQ(storedText("ProxySettings", "PROXY_PORT"), c.port);
    }
  }
}

// Follows one password through its life: saved with authentication on, shown again on reopening,
// then removed from the store by a save with authentication off.
TEST_F(ProxySettingsTest, PasswordLivesOnlyInTheSecretStoreWhileTheProxyAsksForIt) {
  manual("proxy.lan", "3128", true, "ana", "pw 1");
  ASSERT_TRUE(save());
  for (const char* key : {"proxySettings", "ProxySettings"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(storedText(key, "PROXY_TYPE"), "MANUAL_PROXY");
    EXPECT_EQ(storedText(key, "PROXY_ADDRESS"), "proxy.lan");
    EXPECT_EQ(storedText(key, "PROXY_PORT"), "3128");
    EXPECT_EQ(storedText(key, "PROXY_USERNAME"), "ana");
    EXPECT_EQ(storedText(key, "PROXY_AUTHENABLE"), "1");
    EXPECT_EQ(storedText(key, "PROXY_PASSWORD"), "<absent>");
  }
  const PropertyList root = userPrefRoot();
  ASSERT_TRUE(root.find("ProxySettings") && root.find("ProxySettings")->isArray());
  EXPECT_EQ(root.find("ProxySettings")->asArray()->size(), 1u);
  const auto item = proxyPasswords_->item();
  ASSERT_TRUE(item);
  EXPECT_EQ(item->first.address, "proxy.lan");
  EXPECT_EQ(item->first.port, "3128");
  EXPECT_EQ(item->first.user, "ana");
  EXPECT_EQ(item->second, "pw 1");
  // The raw file is searched as well, which would find the password under any key, not just the
  // one looked up above.
  EXPECT_EQ(halvane::test::readFile(userPrefPath()).find("pw 1"), std::string::npos);

  reopen();
  EXPECT_EQ(window_->selectedProxyType(), Type::manualProxy);
  EXPECT_TRUE(window_->proxyServerRequiresPassword());
  EXPECT_EQ(window_->serverFieldValue(), "proxy.lan");
  EXPECT_EQ(window_->portFieldValue(), "3128");
  EXPECT_EQ(window_->usernameFieldValue(), "ana");
  EXPECT_EQ(window_->passwordFieldValue(), "pw 1");

  // Authentication off: the password goes, the fields show server and port only.
  window_->setProxyServerRequiresPassword(false);
  // Name and password are filled in again after the switch is off, so the save has something to
  // leave out; empty fields would prove nothing.
  window_->setUsernameFieldValue("ana");
  window_->setPasswordFieldValue("pw 1");
  ASSERT_TRUE(save());
  EXPECT_EQ(storedText("proxySettings", "PROXY_AUTHENABLE"), "0");
  EXPECT_FALSE(proxyPasswords_->item());
  reopen();
  EXPECT_FALSE(window_->proxyServerRequiresPassword());
  EXPECT_EQ(window_->serverFieldValue(), "proxy.lan");
  EXPECT_EQ(window_->usernameFieldValue(), "");
  EXPECT_EQ(window_->passwordFieldValue(), "");
}

// Starts from preferences that still carry PROXY_PASSWORD. Opening shows that password; the save
// then has to put it in the store and take it out of the file.
TEST_F(ProxySettingsTest, LegacyPasswordInTheFileMovesToTheStoreAtTheNextSave) {
  PropertyList settings = PropertyList::dict();
  for (auto [k, v] : {std::pair{"PROXY_TYPE", "MANUAL_PROXY"},
                      {"PROXY_ADDRESS", "proxy.lan"},
                      {"PROXY_PORT", "8080"},
                      {"PROXY_USERNAME", "bo"},
                      {"PROXY_AUTHENABLE", "1"},
                      {"PROXY_PASSWORD", "old-pw"}}) {
    settings.set(k, v);
  }
  PropertyList root = PropertyList::dict();
  root.set("proxySettings", settings);
  // Written before open(), since the window loads the stored choice when it is shown.
  writeUserPrefRoot(root);
  auto& w = open();
  EXPECT_EQ(w.passwordFieldValue(), "old-pw");
  ASSERT_TRUE(save());
  EXPECT_EQ(storedText("proxySettings", "PROXY_PASSWORD"), "<absent>");
  ASSERT_TRUE(proxyPasswords_->item());
  EXPECT_EQ(proxyPasswords_->item()->second, "old-pw");
  EXPECT_EQ(halvane::test::readFile(userPrefPath()).find("old-pw"), std::string::npos);
}

TEST_F(ProxySettingsTest, SystemProxyIsTakenFromTheProxyVariables) {
  halvane::test::ScopedEnv https("https_proxy", "http://corp-proxy:3128");
  auto& w = open();
  w.proxySelectionAction(1);
  EXPECT_EQ(w.selectedProxyType(), Type::autoProxy);
  EXPECT_TRUE(w.shouldBlockUI());
  EXPECT_EQ(w.serverFieldValue(), "corp-proxy");
  EXPECT_EQ(w.portFieldValue(), "3128");
  ASSERT_TRUE(save());
  EXPECT_EQ(storedText("proxySettings", "PROXY_TYPE"), "AUTO_PROXY");
  EXPECT_EQ(storedText("proxySettings", "PROXY_ADDRESS"), "corp-proxy");
  EXPECT_EQ(storedText("ProxySettings", "PROXY_PORT"), "3128");
  // Choosing manual afterwards empties the fields.
  reopen();
  EXPECT_EQ(w.serverFieldValue(), "corp-proxy");
  w.proxySelectionAction(2);
  EXPECT_EQ(w.serverFieldValue(), "");
  EXPECT_EQ(w.portFieldValue(), "");
  EXPECT_FALSE(w.shouldBlockUI());
}

TEST_F(ProxySettingsTest, SystemProxyChosenWhileNoneIsInUseAlertsAndReturnsToNoProxy) {
  auto& w = open();
  // Manual is chosen first so that ending on no proxy shows a real return, not just the state the
  // window opened in.
  w.proxySelectionAction(2);
  w.proxySelectionAction(1);
  queue_->runPending();
  ASSERT_EQ(alerts_->count(), 1u);
  EXPECT_EQ(alerts_->records()[0].alert.informativeText,
            "No Internet proxy is set on this computer.");
  EXPECT_EQ(w.selectedProxyType(), Type::noProxy);
}

// The radio buttons act alike when clicked and when toggled (what an assistive
// technology's action does: toggled is emitted, clicked is not).
TEST_F(ProxySettingsTest, RadioButtonsActWhenClickedAndWhenToggled) {
  const std::pair<const char*, std::function<void(QAbstractButton*)>> ways[] = {
      {"click", [](QAbstractButton* b) { b->click(); }},
      {"toggle", [](QAbstractButton* b) { b->toggle(); }}};
  for (const auto& [way, press] : ways) {
    SCOPED_TRACE(way);
    // Each way starts with empty preferences and a new window, so the second cannot pass on what
    // the first left behind. The buttons belong to the window and are therefore looked up again in
    // each round.
    writeUserPrefRoot(PropertyList::dict());
    window_.reset();
    auto& w = open();
    auto* manualButton = w.findChild<QRadioButton*>("manualProxyRadioBtn");
    auto* noneButton = w.findChild<QRadioButton*>("noProxyRadioBtn");
    ASSERT_TRUE(manualButton && noneButton);
    press(manualButton);
    EXPECT_EQ(w.selectedProxyType(), Type::manualProxy);
    EXPECT_FALSE(w.shouldBlockUI());
    w.setServerFieldValue("proxy.lan");
    w.setPortFieldValue("3128");
    press(w.findChild<QCheckBox*>("proxyServerRequiresPassword"));
    EXPECT_TRUE(w.proxyServerRequiresPassword());
    ASSERT_TRUE(save());
    EXPECT_EQ(storedText("proxySettings", "PROXY_TYPE"), "MANUAL_PROXY");
    EXPECT_EQ(storedText("proxySettings", "PROXY_AUTHENABLE"), "1");
    // Reopening shows what is stored without acting on it: the fields stay filled.
    reopen();
    EXPECT_TRUE(manualButton->isChecked());
    EXPECT_EQ(w.serverFieldValue(), "proxy.lan");
    press(noneButton);
    EXPECT_EQ(w.selectedProxyType(), Type::noProxy);
    EXPECT_TRUE(w.shouldBlockUI());
    EXPECT_EQ(w.serverFieldValue(), "");
    ASSERT_TRUE(save());
    EXPECT_EQ(storedText("proxySettings", "PROXY_TYPE"), "NO_PROXY");
  }
}

// A locked keyring: each call waits until the test lets it through, and every call is
// noted by the thread it came on.
class KeyringGate {
 public:
  // Counts the call, announces it, then blocks until the gate is open. The count is raised under
  // the lock and before the wait, so holdsACall() cannot miss a call; the wait gives up the mutex,
  // so the test can still reach setOpen().
  void enter() {
    std::unique_lock lock(m_);
    if (std::this_thread::get_id() == main_)
      ++onMain_;
    ++waiting_;
    cv_.notify_all();
    cv_.wait(lock, [this] { return open_; });
    --waiting_;
  }
  // Opening wakes every held call, but each checks open_ again once it has the mutex. Closing
  // right after opening could therefore catch the same call again; the tests settle in between.
  void setOpen(bool open) {
    std::lock_guard lock(m_);
    open_ = open;
    cv_.notify_all();
  }
  // Whether a call is held at the gate, waiting up to a minute for one to come.
  bool holdsACall() {
    std::unique_lock lock(m_);
    // Returns at once if a call is already held. The limit turns a call that never comes into a
    // failed check instead of a hanging test.
    return cv_.wait_for(lock, std::chrono::minutes(1), [this] { return waiting_ > 0; });
  }
  int onMain() {
    std::lock_guard lock(m_);
    return onMain_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  // Taken when the gate is built, so the gate must be created on the thread that runs the window.
  const std::thread::id main_ = std::this_thread::get_id();
  // Open at first, so the fixture can save its proxy before a test locks anything.
  bool open_ = true;
  int waiting_ = 0;
  int onMain_ = 0;
};

// Sends every operation through the gate and then on to the in-memory store. Tests inspect that
// inner store directly, which neither blocks nor counts as a call on the main thread.
class GatedProxyPasswords final : public platform::system::ProxySettings::PasswordStore {
 public:
  GatedProxyPasswords(std::shared_ptr<KeyringGate> gate,
                      std::shared_ptr<platform::system::MemoryProxyPasswords> inner)
      : gate_(std::move(gate)), inner_(std::move(inner)) {}
  platform::system::ProxySettings::Lookup get(
      const platform::system::ProxySettings::Key& key) override {
    // The comma runs the gate to its end first; only then is the inner store asked, and its answer
    // is what is returned. The other operations work the same way.
    return gate_->enter(), inner_->get(key);
  }
  bool set(const platform::system::ProxySettings::Key& key, const std::string& pw) override {
    return gate_->enter(), inner_->set(key, pw);
  }
  bool clear() override { return gate_->enter(), inner_->clear(); }

 private:
  std::shared_ptr<KeyringGate> gate_;
  std::shared_ptr<platform::system::MemoryProxyPasswords> inner_;
};

// The same gating for the general secret store. Both wrappers share one gate, so locking it holds
// whichever store the worker asks first.
class GatedSecrets final : public platform::store::SecretStore {
 public:
  GatedSecrets(std::shared_ptr<KeyringGate> gate,
               std::shared_ptr<platform::store::MemorySecretStore> inner)
      : gate_(std::move(gate)), inner_(std::move(inner)) {}
  Lookup get(const std::string& item) override { return gate_->enter(), inner_->get(item); }
  bool set(const std::string& item, const std::string& secret) override {
    return gate_->enter(), inner_->set(item, secret);
  }
  bool remove(const std::string& item) override { return gate_->enter(), inner_->remove(item); }

 private:
  std::shared_ptr<KeyringGate> gate_;
  std::shared_ptr<platform::store::MemorySecretStore> inner_;
};

// Begins each test with a saved manual proxy, its password in the store, the window closed and the
// gate open. The end of each test also checks that no store call was made on the main thread,
// where it would have frozen the window.
class LockedKeyringTest : public ProxySettingsTest {
 protected:
  void SetUp() override {
    ProxySettingsTest::SetUp();
    gate_ = std::make_shared<KeyringGate>();
    // Installed before the first window is made, so its first load already goes through the gate.
    platform::system::ProxySettings::setPasswordsForTests(
        std::make_shared<GatedProxyPasswords>(gate_, proxyPasswords_));
    platform::store::SecretStore::setSharedForTests(
        std::make_shared<GatedSecrets>(gate_, secrets_));
    // A manual proxy with its password, saved while the keyring was open.
    manual("proxy.lan", "3128", true, "ana", "pw 1");
    ASSERT_TRUE(save());
    ASSERT_FALSE(window_->isVisible());
  }
  void TearDown() override {
    // Opened before anything is torn down, because a call still held would keep the worker's job
    // from ending.
    gate_->setOpen(true);
    ProxySettingsTest::TearDown();
    // Checked last, so calls made while the window is destroyed are counted too.
    EXPECT_EQ(gate_->onMain(), 0);
  }
  // Shown again with the keyring locked: nothing of what it asks comes back yet.
  void reopenLocked() {
    // Closed before showing, so that the read is certain to be caught. Waiting for the held call
    // then ensures the worker has got as far as the store, and running the main queue shows what
    // it delivered before that. settle() would hang here.
    gate_->setOpen(false);
    window_->show();
    ASSERT_TRUE(gate_->holdsACall());
    queue_->runPending();
  }
  std::shared_ptr<KeyringGate> gate_;
};

// Covers both waits on a locked keyring: first the read after showing, with everything but the
// password already displayed, then the save after OK, with the window open until it ends.
TEST_F(LockedKeyringTest, WindowShowsAtOnceAndThePasswordWhenTheKeyringAnswers) {
  reopenLocked();
  auto& w = *window_;
  auto* ok = w.findChild<QAbstractButton*>("okAction");
  ASSERT_TRUE(ok);
  EXPECT_EQ(w.selectedProxyType(), Type::manualProxy);
  EXPECT_TRUE(w.proxyServerRequiresPassword());
  EXPECT_EQ(w.serverFieldValue(), "proxy.lan");
  EXPECT_EQ(w.portFieldValue(), "3128");
  EXPECT_EQ(w.usernameFieldValue(), "ana");
  EXPECT_EQ(w.passwordFieldValue(), "");
  // Saving now would drop the password not yet shown: OK waits for it.
  EXPECT_TRUE(w.passwordReadPending());
  EXPECT_FALSE(ok->isEnabled());
  EXPECT_FALSE(w.okAction());
  // The window still answers the user meanwhile.
  w.setUsernameFieldValue("bo");
  EXPECT_EQ(w.usernameFieldValue(), "bo");

  gate_->setOpen(true);
  settle();
  EXPECT_EQ(w.passwordFieldValue(), "pw 1");
  EXPECT_FALSE(w.passwordReadPending());
  EXPECT_TRUE(ok->isEnabled());

  // OK with the keyring locked again: the save waits on the worker, the window with it.
  w.setUsernameFieldValue("ana");
  w.setPasswordFieldValue("pw 2");
  gate_->setOpen(false);
  ASSERT_TRUE(w.okAction());
  ASSERT_TRUE(gate_->holdsACall());
  // Runs what is ready on the main queue while the save is held, to show that nothing closes the
  // window early.
  queue_->runPending();
  EXPECT_TRUE(w.isVisible());
  EXPECT_TRUE(w.saving());
  EXPECT_FALSE(ok->isEnabled());
  EXPECT_FALSE(w.okAction());
  gate_->setOpen(true);
  settle();
  EXPECT_FALSE(w.isVisible());
  EXPECT_FALSE(w.saving());
  ASSERT_TRUE(proxyPasswords_->item());
  EXPECT_EQ(proxyPasswords_->item()->second, "pw 2");
  EXPECT_EQ(storedText("proxySettings", "PROXY_USERNAME"), "ana");
}

// Each case makes the pending read obsolete in its own way while the keyring is locked. The read
// must stop counting as pending at once, and its late answer, "pw 1", must not reach the field.
TEST_F(LockedKeyringTest, AnAnswerNoLongerWantedIsDropped) {
  struct Case {
    const char* what;
    std::function<void(HLVProxySettingsViewController&)> meanwhile;
    const char* shown;  // the password field once the keyring has answered
  };
  const Case cases[] = {
      {"closed", [](HLVProxySettingsViewController& w) { w.close(); }, ""},
      {"another choice", [](HLVProxySettingsViewController& w) { w.proxySelectionAction(0); },
       ""},
      {"typed over", [](HLVProxySettingsViewController& w) { w.setPasswordFieldValue("mine"); },
       "mine"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reopenLocked();
    c.meanwhile(*window_);
    EXPECT_FALSE(window_->passwordReadPending());
    gate_->setOpen(true);
    settle();
    EXPECT_EQ(window_->passwordFieldValue(), c.shown);
    // Hidden without saving, so the stored manual proxy is unchanged and the next case starts from
    // the same state.
    window_->hide();
  }
  // The window gone before the answer: the answer finds nothing to fill.
  reopenLocked();
  gate_->setOpen(true);
  window_.reset();
  // The main queue is run directly because settle() needs the window, which is gone.
  queue_->runPending();
}

// The save of "no proxy" is held at the gate while the window is closed and shown again. The new
// showing's read queues behind it on the worker, so it finds NO_PROXY and not the manual proxy
// still in the file. The end of the save must also leave this second showing open, since it closes
// only the one that pressed OK.
TEST_F(LockedKeyringTest, ReopenedDuringASaveShowsWhatTheSaveStored) {
  window_->show();
  settle();
  window_->proxySelectionAction(0);
  gate_->setOpen(false);
  ASSERT_TRUE(window_->okAction());
  ASSERT_TRUE(gate_->holdsACall());
  window_->close();
  window_->show();
  queue_->runPending();
  EXPECT_TRUE(window_->saving());
  // Nothing read before the save has ended: the file still holds the manual proxy.
  EXPECT_EQ(window_->selectedProxyType(), Type::noProxy);
  EXPECT_EQ(window_->serverFieldValue(), "");
  EXPECT_FALSE(window_->passwordReadPending());
  gate_->setOpen(true);
  settle();
  EXPECT_TRUE(window_->isVisible());
  EXPECT_EQ(storedText("proxySettings", "PROXY_TYPE"), "NO_PROXY");
  EXPECT_EQ(window_->selectedProxyType(), Type::noProxy);
  EXPECT_EQ(window_->serverFieldValue(), "");
}

TEST_F(ProxySettingsTest, DividerStaysAt71) {
  auto& w = open();
  // The size changes after the window is shown, when a splitter would normally share out the new
  // width.
  w.resize(400, 400);
  EXPECT_EQ(w.dividerPosition(), HLVProxySettingsViewController::kDividerPosition);
}

}  // namespace
}  // namespace viewer::test
