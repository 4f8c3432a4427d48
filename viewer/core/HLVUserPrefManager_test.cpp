/*
 * Checks the preference manager against a scratch folder tree and in-memory password stores, so
 * neither the user's own files nor a real keyring is involved. A test typically prepares the
 * property list, either through the manager or by writing it directly, acts through the manager,
 * then looks at three things: what the manager reads back, what the raw file holds, and what the
 * stores hold. Looking past the manager matters because a password it returns could come from the
 * file or from a store. Another program's writes are played by runFixture, and stores that fail
 * the test when asked prove that a call stays away from the keyring.
 */
#include "viewer/core/HLVUserPrefManager.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <filesystem>
#include <functional>
#include <limits>
#include <thread>

#include "platform/store/SecretStore.h"
#include "platform/store/UserDefaults.h"
#include "platform/system/Paths.h"
#include "platform/system/ProxySettings.h"
#include "viewer/core/PrefTestSupport.h"

namespace viewer {
namespace {

using halvane::test::readFile;
using halvane::test::ScopedRoot;
using halvane::test::writeFile;
using platform::store::MemorySecretStore;
using platform::store::PropertyList;
using platform::system::MemoryProxyPasswords;
using platform::system::ProxySettings;
using test::fileRoot;
using test::LogListener;
using test::modeOf;
using test::runFixture;

// Gives each test its own root, its own three stores and a manager wired to them. The stores are
// shared pointers held by both sides, so a test can seed or switch off a store behind the
// manager's back and look into it afterwards.
class UserPrefTest : public ::testing::Test {
 protected:
  // Resolved under root_ in the same way as the path handed to mgr_ below, so direct file access
  // in the tests and the manager's access meet in one file.
  std::string path() const { return platform::Paths::resolve(HLVUserPrefManager::kUserPrefPlist); }
  HLVUserPrefManager& mgr() { return *mgr_; }
  // Replaces the whole file without going through the manager, which would send passwords to their
  // homes. The ASSERT needs a void function and leaves only this helper when it fails; the calling
  // test runs on.
  void writeRoot(const PropertyList& root) {
    ASSERT_TRUE(platform::store::PlistFile(path()).write(root));
  }

  // The proxy password's item, or nothing.
  std::optional<std::string> proxyItem() const {
    // The store yields one pair of proxy key and password. This keeps the password; tests that
    // care about which proxy it belongs to look at the pair's first half themselves.
    const auto item = proxies_->item();
    return item ? std::optional(item->second) : std::nullopt;
  }

  // Must stay ahead of mgr_: members are initialised in order of declaration, and the initialiser
  // of mgr_ resolves its path under this root. Destruction runs the other way, so the manager goes
  // before the root does.
  ScopedRoot root_;
  // The generic store (transfer logins and the items older versions used), and the homes of
  // the account and proxy passwords.
  std::shared_ptr<MemorySecretStore> store_ = std::make_shared<MemorySecretStore>();
  std::shared_ptr<MemorySecretStore> accounts_ = std::make_shared<MemorySecretStore>();
  std::shared_ptr<MemoryProxyPasswords> proxies_ = std::make_shared<MemoryProxyPasswords>();
  std::unique_ptr<HLVUserPrefManager> mgr_ = std::make_unique<HLVUserPrefManager>(
      platform::Paths::resolve(HLVUserPrefManager::kUserPrefPlist),
      store_,
      accounts_,
      proxies_);
};

// The file and its folder do not exist yet. Reading has to make both, since a missing file counts
// as an empty record and not as a failure.
TEST_F(UserPrefTest, FirstReadCreatesAnEmptyPrivateFile) {
  const auto r = mgr().getPreferences();
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->viewerToken);
  // Read from disk directly: an empty record from the manager would look the same whether or not a
  // file had been created.
  const PropertyList root = fileRoot(path());
  ASSERT_TRUE(root.isDict());
  EXPECT_TRUE(root.asDict()->empty());
  // Owner-only access on file and folder, as the file can still hold passwords in clear until the
  // move has run.
  EXPECT_EQ(modeOf(path()), 0600u);
  EXPECT_EQ(modeOf(std::filesystem::path(path()).parent_path()), 0700u);
}

TEST_F(UserPrefTest, AFileOfEveryKindReadsAndSurvivesAWrite) {
  // The file comes from the fixture program and not from this manager, so the test also covers
  // reading a file that another writer laid out.
  ASSERT_EQ(runFixture({"write-host", path()}), 0);
  auto r = mgr().getPreferencesWithSecrets();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->viewerToken, "tok-1");
  EXPECT_EQ(r->isFTAllowed, "1");
  EXPECT_EQ(r->TotalFileSize, 1234567890123);
  EXPECT_EQ(r->ConfiguredState, true);
  EXPECT_EQ(r->userSettings->is_admin, true);
  EXPECT_EQ(r->windowsAuthCreds->at("m1").hostPassword, "os-pw");
  EXPECT_EQ(r->loggedInHostIDS->at(0).at("ann"), "host-token");
  // Written before the secret store was used: read from the file this once.
  EXPECT_EQ(r->LoggedInPassword, "bG9naW4tcHc=");
  EXPECT_EQ(r->proxySettings->at("PROXY_PASSWORD"), "proxy-pw");

  // One field differs from the record as read. The passwords came along in that read but are
  // unchanged, so the write must not treat them as new values and store them.
  r->hostID = "H2";
  ASSERT_TRUE(mgr().writeUserPreference(r));
  // The old passwords move in the step made for it, not in any write.
  EXPECT_FALSE(accounts_->peek("ann@example.invalid"));
  EXPECT_FALSE(proxies_->item());
  ASSERT_TRUE(mgr().moveSecretsOutOfFile());
  EXPECT_EQ(runFixture({"check-host", path(), "hostID=H2"}), 0);
  // The account password changes form on its way: the file's "bG9naW4tcHc=" is Base64 for
  // "login-pw", and the item holds the decoded text. The proxy password is plain in both places
  // and moves as it is.
  EXPECT_EQ(accounts_->peek("ann@example.invalid"), "login-pw");
  ASSERT_TRUE(proxies_->item());
  // The item's key is put together from the proxySettings in the same file, so the password stays
  // tied to the proxy it was given for.
  EXPECT_EQ(proxies_->item()->first.address, "198.51.100.9");
  EXPECT_EQ(proxies_->item()->first.port, "3128");
  EXPECT_EQ(proxies_->item()->first.user, "pu");
  EXPECT_EQ(proxyItem(), "proxy-pw");
  EXPECT_FALSE(fileRoot(path()).find("LoggedInPassword"));
  EXPECT_FALSE(fileRoot(path()).get("proxySettings").find("PROXY_PASSWORD"));

  const auto again = mgr().getPreferencesWithSecrets();
  ASSERT_TRUE(again);
  // Callers see no difference after the move: the plain "login-pw" from the store is encoded again
  // on reading, giving the same Base64 text the file used to hold.
  EXPECT_EQ(again->LoggedInPassword, "bG9naW4tcHc=");
  EXPECT_EQ(again->proxySettings->at("PROXY_PASSWORD"), "proxy-pw");
  EXPECT_EQ(mgr().loggedInPassword(), "bG9naW4tcHc=");
}

TEST_F(UserPrefTest, SecretsGoToTheStoreAndNeverIntoTheFile) {
  // Without a signed-in user the account password has no home.
  LogListener noUser;
  // The setter reports success although the password was dropped. Its result speaks for the file
  // write; the log line is the one sign that the value went nowhere.
  ASSERT_TRUE(mgr().setLoggedInPassword("c2VjcmV0"));
  EXPECT_TRUE(noUser.saw("no signed-in user"));
  EXPECT_FALSE(mgr().loggedInPassword());
  ASSERT_TRUE(mgr().setLoggedInUserName(std::string("ann@example.invalid")));

  // Works now because the user name was stored just before: the name picks the item. "c2VjcmV0" is
  // Base64 for "secret", which is what the item must hold.
  mgr().setLoggedInPassword("c2VjcmV0");
  mgr().setProxySettings(prefs::TextDict{
      {"PROXY_TYPE", "MANUAL_PROXY"}, {"PROXY_ADDRESS", "proxy.lan"}, {"PROXY_PASSWORD", "pp"}});
  // Each in its one home, as the sign-in and the session program find them.
  EXPECT_EQ(accounts_->peek("ann@example.invalid"), "secret");
  EXPECT_EQ(proxyItem(), "pp");
  EXPECT_EQ(proxies_->item()->first.address, "proxy.lan");
  EXPECT_FALSE(store_->peek(HLVUserPrefManager::kOldAccountPasswordItem));
  EXPECT_FALSE(store_->peek(HLVUserPrefManager::kOldProxyPasswordItem));
  EXPECT_FALSE(fileRoot(path()).find("LoggedInPassword"));
  EXPECT_FALSE(fileRoot(path()).get("proxySettings").find("PROXY_PASSWORD"));
  EXPECT_EQ(fileRoot(path()).get("proxySettings").get("PROXY_TYPE"), PropertyList("MANUAL_PROXY"));
  EXPECT_EQ(mgr().loggedInPassword(), "c2VjcmV0");
  EXPECT_EQ(mgr().proxySettings()->at("PROXY_PASSWORD"), "pp");

  // Cleared through a whole-record write: the item goes too.
  auto r = mgr().getPreferencesWithSecrets();
  // The record was read with its secrets, so a missing password is a difference from what was read
  // and means removal. In a record from a plain read the same absence means nothing was changed.
  r->LoggedInPassword.reset();
  ASSERT_TRUE(mgr().writeUserPreference(r));
  EXPECT_FALSE(accounts_->peek("ann@example.invalid"));
  EXPECT_EQ(proxyItem(), "pp");

  // Settings written without their password leave its item alone (the proxy window stores
  // and removes it itself); a record read with it that drops it removes it.
  ASSERT_TRUE(mgr().setProxySettings(
      prefs::TextDict{{"PROXY_TYPE", "MANUAL_PROXY"}, {"PROXY_ADDRESS", "proxy.lan"}}));
  // The new settings carry no PROXY_PASSWORD, yet the item stays, and the next read fills it in
  // again. Leaving the entry out of a fresh dictionary is therefore no way to delete the password.
  EXPECT_EQ(proxyItem(), "pp");
  EXPECT_EQ(mgr().proxySettings()->at("PROXY_PASSWORD"), "pp");
  auto withProxy = mgr().getPreferencesWithSecrets();
  // Here the entry was present when the record was read, so erasing it is a change the write can
  // see, and the item is removed.
  withProxy->proxySettings->erase("PROXY_PASSWORD");
  ASSERT_TRUE(mgr().writeUserPreference(withProxy));
  EXPECT_FALSE(proxies_->item());

  // A password that is not Base64 text is no "LoggedInPassword": refused, never stored.
  LogListener notBase64;
  // As with the missing user, the call succeeds and the value is refused with a log line. Storing
  // it would leave an item that does not match what sign-in keeps there, the decoded password.
  ASSERT_TRUE(mgr().setLoggedInPassword("not base64!"));
  EXPECT_TRUE(notBase64.saw("not Base64"));
  EXPECT_FALSE(accounts_->peek("ann@example.invalid"));

  // Without a secret store the write still happens and the value stays out of the file.
  accounts_->setAvailable(false);
  LogListener log;
  // The refusal by the store must not tempt the manager into falling back to the file. The log may
  // say that the value was not taken but must not quote it, which the loop below checks line by
  // line.
  EXPECT_TRUE(mgr().setLoggedInPassword("bmV3"));
  EXPECT_FALSE(fileRoot(path()).find("LoggedInPassword"));
  EXPECT_TRUE(log.saw("secret store did not take"));
  for (const auto& line : log.lines())
    EXPECT_EQ(line.find("bmV3"), std::string::npos) << line;
}

// A store that must not be asked: a locked keyring would hold the caller on its prompt.
class UntouchableStore final : public platform::store::SecretStore {
 public:
  // The comma operator records the failure first and then yields an empty result. The failure is
  // non-fatal, so the code under test runs on and further forbidden calls are reported too.
  Lookup get(const std::string& item) override { return touched("get " + item), Lookup{}; }
  bool set(const std::string& item, const std::string&) override {
    return touched("set " + item), false;
  }
  bool remove(const std::string& item) override { return touched("remove " + item), false; }

 private:
  static void touched(const std::string& what) { ADD_FAILURE() << "secret store: " << what; }
};

// The same guard for the proxy password's home, which has an interface of its own: it is looked up
// by proxy key and cleared as a whole, not item by item. Messages name the address, never the
// password.
class UntouchableProxyStore final : public ProxySettings::PasswordStore {
 public:
  ProxySettings::Lookup get(const ProxySettings::Key& key) override {
    return touched("get " + key.address), ProxySettings::Lookup{};
  }
  bool set(const ProxySettings::Key& key, const std::string&) override {
    return touched("set " + key.address), false;
  }
  bool clear() override { return touched("clear"), false; }

 private:
  static void touched(const std::string& what) { ADD_FAILURE() << "proxy store: " << what; }
};

// Turns a plain password into the form in which "LoggedInPassword" is held, for example "old-pw"
// into "b2xkLXB3". Needed wherever a store's content is compared with what the manager returns.
std::string b64(const std::string& text) {
  return QByteArray::fromStdString(text).toBase64().toStdString();
}

// A manager that may not ask any keyring.
std::unique_ptr<HLVUserPrefManager> untouchable(const std::string& path) {
  // Built on a path and not on the fixture's stores, so it can work on the same file as mgr()
  // while each of its three stores fails the test on use.
  return std::make_unique<HLVUserPrefManager>(path, std::make_shared<UntouchableStore>(),
                                              std::make_shared<UntouchableStore>(),
                                              std::make_shared<UntouchableProxyStore>());
}

TEST_F(UserPrefTest, APlainReadAndItsWriteBackNeverAskTheSecretStore) {
  // The name comes first, since the password set next is filed under it and would be dropped
  // without one.
  mgr().setLoggedInUserName(std::string("ann@example.invalid"));
  mgr().setLoggedInPassword("c2VjcmV0");
  mgr().setProxySettings(prefs::TextDict{{"PROXY_TYPE", "MANUAL_PROXY"}, {"PROXY_PASSWORD", "pp"}});
  const auto plainOwner = untouchable(path());
  auto& plain = *plainOwner;
  auto r = plain.getPreferences();
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->LoggedInPassword);
  // The password is left out without a hint that one exists. A caller that needs to know must use
  // the read with secrets.
  EXPECT_EQ(r->proxySettings, (prefs::TextDict{{"PROXY_TYPE", "MANUAL_PROXY"}}));
  r->hostID = "H1";
  // Changes the very dictionary that a password belongs to. The password was absent when the
  // record was read and is absent now, so the write sees a new address and no change of secret.
  r->proxySettings->emplace("PROXY_ADDRESS", "10.0.0.1");
  ASSERT_TRUE(plain.writeUserPreference(r));
  EXPECT_EQ(plain.hostID(), "H1");
  // What the plain record did not carry is kept in the store.
  EXPECT_EQ(mgr().loggedInPassword(), "c2VjcmV0");
  EXPECT_EQ(proxyItem(), "pp");
  EXPECT_EQ(mgr().proxySettings()->at("PROXY_ADDRESS"), "10.0.0.1");
}

// Remembered file-transfer logins as written before the rule: computer "M1" with the
// password "ft-pw" in clear beside the user name "u".
PropertyList oldTransferLogins() {
  PropertyList login = PropertyList::dict();
  login.set("hostusername", PropertyList("u"));
  login.set("hostPassword", PropertyList("ft-pw"));
  PropertyList logins = PropertyList::dict();
  logins.set("M1", login);
  return logins;
}

// Passwords an older file holds in clear: the writes of the GUI thread never ask the
// keyring for them and never lose them; the move at start takes them all to the store.
TEST_F(UserPrefTest, OldPasswordsInTheFileWaitForTheMoveAndAreNeverLost) {
  // The file is built by hand with three passwords in clear, because the manager itself would no
  // longer write such a file.
  PropertyList proxy = PropertyList::dict();
  proxy.set("PROXY_TYPE", PropertyList("MANUAL_PROXY"));
  proxy.set("PROXY_PASSWORD", PropertyList("proxy-pw"));
  PropertyList root = PropertyList::dict();
  root.set("FTAuthCreds", oldTransferLogins());
  root.set("proxySettings", proxy);
  root.set("LoggedInUsername", PropertyList("ann@example.invalid"));
  root.set("LoggedInPassword", PropertyList("YWNjdC1wdw=="));  // "acct-pw"
  writeRoot(root);

  const auto plainOwner = untouchable(path());
  auto& plain = *plainOwner;
  // The writes run in the order listed on one file and build on each other: the address added by
  // the last one is still there when the move runs. The lambdas capture by reference, so they must
  // not outlive this test.
  struct Case {
    const char* name;
    std::function<bool()> write;
  };
  const std::vector<Case> writes = {
      {"one key", [&] { return plain.setHostID(std::string("H1")); }},
      {"a whole record",
       [&] {
         auto r = plain.getPreferences();
         r->ConfiguredState = true;
         return plain.writeUserPreference(r).has_value();
       }},
      {"the proxy settings without their password",
       [&] {
         auto r = plain.getPreferences();
         r->proxySettings->emplace("PROXY_ADDRESS", "10.0.0.1");
         return plain.writeUserPreference(r).has_value();
       }},
  };
  for (const auto& c : writes) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.write());
    // Checked after each write and not once at the end, so that the trace names the write that
    // lost a password. The record the caller holds does not show these values, so the write has to
    // carry them over from the file itself.
    const auto now = fileRoot(path());
    EXPECT_EQ(now.get("LoggedInPassword"), PropertyList("YWNjdC1wdw=="));
    EXPECT_EQ(now.get("proxySettings").get("PROXY_PASSWORD"), PropertyList("proxy-pw"));
    EXPECT_EQ(now.get("FTAuthCreds").get("M1").get("hostPassword"), PropertyList("ft-pw"));
  }
  EXPECT_EQ(fileRoot(path()).get("proxySettings").get("PROXY_ADDRESS"), PropertyList("10.0.0.1"));

  ASSERT_TRUE(mgr().moveSecretsOutOfFile());
  EXPECT_EQ(accounts_->peek("ann@example.invalid"), "acct-pw");
  EXPECT_EQ(proxyItem(), "proxy-pw");
  // The address came in with the last write above. The move takes the proxy's key from the
  // settings as they stand when it runs, not from the time the password was first saved.
  EXPECT_EQ(proxies_->item()->first.address, "10.0.0.1");
  EXPECT_EQ(store_->peek(HLVUserPrefManager::transferLoginItem("M1")), "ft-pw");
  // Searches the raw text, which would also catch a password left under some other key.
  for (const char* secret : {"YWNjdC1wdw==", "proxy-pw", "ft-pw"})
    EXPECT_EQ(readFile(path()).find(secret), std::string::npos) << secret;
  EXPECT_EQ(mgr().hostID(), "H1");
  EXPECT_EQ(mgr().isUserConfigured(), true);
  // Once moved, the next start's move has nothing to ask.
  EXPECT_TRUE(plain.moveSecretsOutOfFile());
}

// Where each password ends up at the move, from every place older versions left it: the old
// keyring item, the file, the home, or several of them; and a home that refuses.
TEST_F(UserPrefTest, TheMoveLeavesEachPasswordInItsOneHome) {
  const std::string user = "ann@example.invalid";
  // The identity the moved proxy password must end up with. The settings written for each case
  // below spell out this same proxy; change one and the other must follow.
  const ProxySettings::Key proxyKey{"proxy.lan", "3128", "pu"};
  struct Place {
    // Nothing means no copy in that place. For the account, the old item and the file hold Base64
    // text while the home holds the plain password; the proxy password is plain in all three.
    std::optional<std::string> oldItem, file, home;
  };
  struct Case {
    const char* name;
    Place account, proxy;  // account values as "LoggedInPassword" holds them (Base64)
    // Makes both homes unavailable during the move while the generic store still answers, so the
    // old items can be read but their values cannot be delivered.
    bool homeRefuses = false;
    std::optional<std::string> accountHome, proxyHome;  // afterwards
    // False expects the old copies to be untouched. A case that sets it must give a file value for
    // both account and proxy, because the checks below dereference them.
    bool oldCopiesGone = true;
  };
  // "b2xkLXB3" = "old-pw", "ZmlsZS1wdw==" = "file-pw".
  const std::vector<Case> cases = {
      {"nothing anywhere", {}, {}, false, std::nullopt, std::nullopt},
      {"old item only", {"b2xkLXB3", {}, {}}, {"old-proxy", {}, {}}, false, "old-pw", "old-proxy"},
      {"file only",
       {{}, "ZmlsZS1wdw==", {}},
       {{}, "file-proxy", {}},
       false,
       "file-pw",
       "file-proxy"},
      {"home only", {{}, {}, "home-pw"}, {{}, {}, "home-proxy"}, false, "home-pw", "home-proxy"},
      {"old item and file: the item is the newer",
       {"b2xkLXB3", "ZmlsZS1wdw==", {}},
       {"old-proxy", "file-proxy", {}},
       false,
       "old-pw",
       "old-proxy"},
      {"home and old item differ: the home wins",
       {"b2xkLXB3", "ZmlsZS1wdw==", "home-pw"},
       {"old-proxy", "file-proxy", "home-proxy"},
       false,
       "home-pw",
       "home-proxy"},
      // Older sign-ins wrote the user name, not a password, as "LoggedInPassword".
      {"the user name in place of a password",
       {b64(user), {}, {}},
       {},
       false,
       std::nullopt,
       std::nullopt},
      {"the home refuses",
       {"b2xkLXB3", "ZmlsZS1wdw==", {}},
       {"old-proxy", "file-proxy", {}},
       true,
       std::nullopt,
       std::nullopt,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A root per case, declared before the manager that resolves its path under it. Nothing one
    // case leaves in the file or the stores can then decide the outcome of the next.
    ScopedRoot root;
    auto store = std::make_shared<MemorySecretStore>();
    auto accounts = std::make_shared<MemorySecretStore>();
    auto proxies = std::make_shared<MemoryProxyPasswords>();
    HLVUserPrefManager m(platform::Paths::resolve(HLVUserPrefManager::kUserPrefPlist), store,
                         accounts, proxies);
    PropertyList settings = PropertyList::dict();
    // The first element is a full std::pair and fixes the element type; the bare braces after it
    // take that type and would not compile on their own.
    for (auto [k, v] : {std::pair{"PROXY_TYPE", "MANUAL_PROXY"},
                        {"PROXY_ADDRESS", "proxy.lan"},
                        {"PROXY_PORT", "3128"},
                        {"PROXY_USERNAME", "pu"},
                        {"PROXY_AUTHENABLE", "1"}}) {
      settings.set(k, PropertyList(v));
    }
    if (c.proxy.file)
      settings.set("PROXY_PASSWORD", PropertyList(*c.proxy.file));
    PropertyList file = PropertyList::dict();
    file.set("LoggedInUsername", PropertyList(user));
    file.set("proxySettings", settings);
    if (c.account.file)
      file.set("LoggedInPassword", PropertyList(*c.account.file));
    // Written past the manager, so that the passwords really are in the file when the move starts.
    ASSERT_TRUE(platform::store::PlistFile(m.userPrefPlist()).write(file));
    if (c.account.oldItem)
      store->set(HLVUserPrefManager::kOldAccountPasswordItem, *c.account.oldItem);
    if (c.proxy.oldItem)
      store->set(HLVUserPrefManager::kOldProxyPasswordItem, *c.proxy.oldItem);
    if (c.account.home)
      accounts->set(user, *c.account.home);
    if (c.proxy.home)
      proxies->set(proxyKey, *c.proxy.home);
    // Comes after the homes are filled, so that seeding does not depend on the refusal under test.
    accounts->setAvailable(!c.homeRefuses);
    proxies->setAvailable(!c.homeRefuses);

    // True in the refusing case as well: the result reports whether the file could be read and
    // written, not whether each password found its home.
    ASSERT_TRUE(m.moveSecretsOutOfFile());

    // The homes are opened again before the checks, so the reads further down show what the move
    // left behind and not the refusal.
    accounts->setAvailable(true);
    proxies->setAvailable(true);
    EXPECT_EQ(accounts->peek(user), c.accountHome);
    const auto proxyItem = proxies->item();
    EXPECT_EQ(proxyItem ? std::optional(proxyItem->second) : std::nullopt, c.proxyHome);
    if (proxyItem) {
      EXPECT_EQ(proxyItem->first.address, proxyKey.address);
      EXPECT_EQ(proxyItem->first.port, proxyKey.port);
      EXPECT_EQ(proxyItem->first.user, proxyKey.user);
    }
    const PropertyList after = fileRoot(m.userPrefPlist());
    if (c.oldCopiesGone) {
      EXPECT_FALSE(store->peek(HLVUserPrefManager::kOldAccountPasswordItem));
      EXPECT_FALSE(store->peek(HLVUserPrefManager::kOldProxyPasswordItem));
      EXPECT_FALSE(after.find("LoggedInPassword"));
      EXPECT_FALSE(after.get("proxySettings").find("PROXY_PASSWORD"));
    } else {
      // Nothing lost: every copy waits for the next start.
      EXPECT_EQ(store->peek(HLVUserPrefManager::kOldAccountPasswordItem), c.account.oldItem);
      EXPECT_EQ(store->peek(HLVUserPrefManager::kOldProxyPasswordItem), c.proxy.oldItem);
      EXPECT_EQ(after.get("LoggedInPassword"), PropertyList(*c.account.file));
      EXPECT_EQ(after.get("proxySettings").get("PROXY_PASSWORD"), PropertyList(*c.proxy.file));
    }
    // Readers find each password in its home only.
    const auto back = m.getPreferencesWithSecrets();
    ASSERT_TRUE(back);
    if (c.accountHome)
      EXPECT_EQ(m.loggedInPassword(), b64(*c.accountHome));
    if (c.proxyHome)
      EXPECT_EQ(back->proxySettings->at("PROXY_PASSWORD"), *c.proxyHome);
    // After a refusal the old copies are still waiting, so another move has good reason to ask the
    // stores, and the checks below would not hold.
    if (!c.oldCopiesGone)
      continue;
    // Later starts ask the keyring for the old items no more.
    auto again = untouchable(m.userPrefPlist());
    EXPECT_TRUE(again->moveSecretsOutOfFile());

    // An old item that shows up again (another copy of an older version) is still not read.
    store->set(HLVUserPrefManager::kOldAccountPasswordItem, "b2xkLXB3");
    EXPECT_TRUE(m.moveSecretsOutOfFile());
    // The telling cases are those that ended without a home value: "b2xkLXB3" would decode to
    // "old-pw" and fill the empty home if the item were read again.
    EXPECT_EQ(accounts->peek(user), c.accountHome);
  }
}

// At the next start after a refusal the move is tried again, and succeeds.
TEST_F(UserPrefTest, ARefusedMoveIsTriedAgainAtTheNextStart) {
  // Without a stored user name the password would belong to no account, and the refusal by its
  // home would not be what is tested.
  ASSERT_TRUE(mgr().setLoggedInUserName(std::string("ann@example.invalid")));
  store_->set(HLVUserPrefManager::kOldAccountPasswordItem, "b2xkLXB3");
  accounts_->setAvailable(false);
  LogListener log;
  ASSERT_TRUE(mgr().moveSecretsOutOfFile());
  EXPECT_TRUE(log.saw("stays for the next start"));
  // Kept exactly as it was, still in Base64, so the second attempt starts from the same state as
  // the first.
  EXPECT_EQ(store_->peek(HLVUserPrefManager::kOldAccountPasswordItem), "b2xkLXB3");
  accounts_->setAvailable(true);
  // The same manager stands in for the next start. A refused move must leave nothing behind, in
  // memory or in the file, that marks it as done.
  ASSERT_TRUE(mgr().moveSecretsOutOfFile());
  EXPECT_EQ(accounts_->peek("ann@example.invalid"), "old-pw");
  EXPECT_FALSE(store_->peek(HLVUserPrefManager::kOldAccountPasswordItem));
  for (const auto& line : log.lines())
    EXPECT_EQ(line.find("old-pw"), std::string::npos) << line;
}

// A keyring that is not running is not started to look for the older items: they wait for
// a start that finds one.
class StoppedKeyring final : public platform::store::SecretStore {
 public:
  explicit StoppedKeyring(std::shared_ptr<MemorySecretStore> inner) : inner_(std::move(inner)) {}
  Lookup get(const std::string& item) override {
    // Asking is the offence here, since a real keyring could be started by the question. The call
    // is still passed on, so the test continues and its later checks have a result to look at.
    if (!running_)
      ADD_FAILURE() << "a stopped keyring asked for " << item;
    return inner_->get(item);
  }
  bool set(const std::string& item, const std::string& secret) override {
    return inner_->set(item, secret);
  }
  bool remove(const std::string& item) override { return inner_->remove(item); }
  bool running() override { return running_; }
  // Public so that the test can bring the keyring up between two moves.
  bool running_ = false;

 private:
  std::shared_ptr<MemorySecretStore> inner_;
};

TEST_F(UserPrefTest, OldItemsWaitForAKeyringThatRuns) {
  ASSERT_TRUE(mgr().setLoggedInUserName(std::string("ann@example.invalid")));
  store_->set(HLVUserPrefManager::kOldAccountPasswordItem, "b2xkLXB3");
  // Wraps the fixture's generic store, so the test can look at the old item through store_ without
  // going through the guarded lookup.
  auto keyring = std::make_shared<StoppedKeyring>(store_);
  HLVUserPrefManager m(path(), keyring, accounts_, proxies_);
  // Success although the old item was left behind: waiting for a keyring is a normal outcome. The
  // account's home is available here, so only the stopped generic store holds the password back.
  ASSERT_TRUE(m.moveSecretsOutOfFile());
  EXPECT_FALSE(accounts_->peek("ann@example.invalid"));
  EXPECT_EQ(store_->peek(HLVUserPrefManager::kOldAccountPasswordItem), "b2xkLXB3");
  keyring->running_ = true;
  // The first move must not have recorded the old items as dealt with, or this one would pass over
  // the password for good.
  ASSERT_TRUE(m.moveSecretsOutOfFile());
  EXPECT_EQ(accounts_->peek("ann@example.invalid"), "old-pw");
  EXPECT_FALSE(store_->peek(HLVUserPrefManager::kOldAccountPasswordItem));
}

TEST_F(UserPrefTest, ATransferLoginPasswordLeavesTheFileForTheStore) {
  PropertyList root = PropertyList::dict();
  root.set("FTAuthCreds", oldTransferLogins());
  writeRoot(root);
  // Never handed out, even before it moved.
  EXPECT_FALSE(mgr().getPreferences()->FTAuthCreds->at("M1").hostPassword);
  // Neither the whole record nor the single property fills in this password, unlike the account
  // and proxy passwords. Code that needs it has to look up transferLoginItem in the store.
  EXPECT_FALSE(mgr().FTAuthCreds()->at("M1").hostPassword);

  // A write of another key leaves it for the move.
  ASSERT_TRUE(mgr().setHostID(std::string("H1")));
  EXPECT_FALSE(store_->peek(HLVUserPrefManager::transferLoginItem("M1")));
  EXPECT_EQ(fileRoot(path()).get("FTAuthCreds").get("M1").get("hostPassword"),
            PropertyList("ft-pw"));
  ASSERT_TRUE(mgr().moveSecretsOutOfFile());
  EXPECT_EQ(store_->peek(HLVUserPrefManager::transferLoginItem("M1")), "ft-pw");
  EXPECT_FALSE(fileRoot(path()).get("FTAuthCreds").get("M1").find("hostPassword"));
  EXPECT_EQ(fileRoot(path()).get("FTAuthCreds").get("M1").get("hostusername"), PropertyList("u"));
  EXPECT_EQ(readFile(path()).find("ft-pw"), std::string::npos);

  // A new login replaces it: stored the same way, the old item gone.
  ASSERT_TRUE(
      mgr().setFTAuthCreds(prefs::Credentials{{"M2", {std::string("v"), std::string("p2")}}}));
  EXPECT_EQ(store_->peek(HLVUserPrefManager::transferLoginItem("M2")), "p2");
  // Setting the logins replaces the whole set, so M1 is no longer remembered. Its item has to go
  // with it, as no entry in the file would lead to it any more.
  EXPECT_FALSE(store_->peek(HLVUserPrefManager::transferLoginItem("M1")));
  EXPECT_EQ(readFile(path()).find("p2"), std::string::npos);

  // Without a secret store the password still stays out of the file.
  store_->setAvailable(false);
  ASSERT_TRUE(
      mgr().setFTAuthCreds(prefs::Credentials{{"M3", {std::string("w"), std::string("p3")}}}));
  EXPECT_EQ(readFile(path()).find("p3"), std::string::npos);
  // The user name is saved even though the store turned the password away, so the login is still
  // remembered and just lacks its password.
  EXPECT_EQ(mgr().FTAuthCreds()->at("M3").hostusername, "w");
}

TEST_F(UserPrefTest, AMistypedKeyReadsAbsentWithALogLineAndStaysUntilSet) {
  PropertyList root = PropertyList::dict();
  // The field is a boolean, and an integer 1 is a different property-list type. It is not
  // converted: the key counts as absent.
  root.set("ConfiguredState", PropertyList::integer(1));
  root.set("viewerToken", PropertyList("tok"));
  root.set("SendKeyCombination", PropertyList(true));
  writeRoot(root);
  LogListener log;
  const auto r = mgr().getPreferences();
  // One bad key must not spoil the record; viewerToken beside it still reads.
  ASSERT_TRUE(r);  // the user does not look signed out
  EXPECT_FALSE(r->ConfiguredState);
  EXPECT_EQ(r->viewerToken, "tok");
  EXPECT_FALSE(mgr().isUserConfigured());
  EXPECT_TRUE(log.saw("UserPrefManager: getPreferenceDictionary:  \"ConfiguredState\""));

  EXPECT_TRUE(mgr().setHostID("H"));
  // A write of another key carries the odd value over unchanged, so a value this program cannot
  // read is not destroyed.
  EXPECT_EQ(fileRoot(path()).get("ConfiguredState"), PropertyList::integer(1));
  EXPECT_EQ(fileRoot(path()).get("SendKeyCombination"), PropertyList(true));
  auto whole = mgr().getPreferences();
  // In this record ConfiguredState is absent because it could not be read. It was absent at the
  // read as well, so the write sees no change and does not delete the key.
  whole->firstName = "F";
  ASSERT_TRUE(mgr().writeUserPreference(whole));
  EXPECT_EQ(fileRoot(path()).get("ConfiguredState"), PropertyList::integer(1));

  // An explicit set is the one step here that replaces the mistyped value, now with a real
  // boolean.
  EXPECT_TRUE(mgr().setIsUserConfigured(true));
  EXPECT_EQ(fileRoot(path()).get("ConfiguredState"), PropertyList(true));
}

TEST_F(UserPrefTest, AFileThatIsNoPropertyListIsLeftAloneAndWritesFail) {
  // The manager has not read anything yet, so the folder it would create is still missing.
  std::filesystem::create_directories(std::filesystem::path(path()).parent_path());
  writeFile(path(), "not a property list");
  LogListener log;
  EXPECT_FALSE(mgr().getPreferences());
  EXPECT_TRUE(log.saw("UserPrefManager: getPreferenceDictionary: "));
  // Single properties give the same answers as for an absent key: nothing, false, or 1 for
  // rememberMe. A caller that must tell a broken file from an empty one needs getPreferences.
  EXPECT_FALSE(mgr().viewerToken());
  EXPECT_FALSE(mgr().isServiceEnabled());
  EXPECT_EQ(mgr().rememberMe(), 1);
  // Writing would mean replacing content that could not be understood, so the write fails and the
  // file stays as it is.
  EXPECT_FALSE(mgr().setIsServiceEnabled(true));
  UserPreferences fresh;
  fresh.hostID = "x";
  EXPECT_FALSE(mgr().writeUserPreference(fresh));
  EXPECT_FALSE(mgr().writeUserPreference(std::nullopt));
  EXPECT_TRUE(log.saw("UserPrefManager: writeToUserPreference: "));
  EXPECT_EQ(readFile(path()), "not a property list");
}

TEST_F(UserPrefTest, OverlappingWholeRecordWritesKeepEachOthersChanges) {
  ASSERT_TRUE(mgr().setLastName("Old"));
  // Both records are taken before either is written, so each is out of date by the time it is
  // stored.
  auto a = mgr().getPreferences();
  auto b = mgr().getPreferences();
  a->hostID = "A";
  b->firstName = "B";
  ASSERT_EQ(runFixture({"set", path(), "lastName", "FromSession"}), 0);
  ASSERT_TRUE(mgr().writeUserPreference(a));
  // This record still has no hostID and still says "Old" for the last name. Writing its full
  // content would undo "A" and "FromSession"; only firstName differs from what was read, so only
  // that is stored.
  ASSERT_TRUE(mgr().writeUserPreference(b));
  EXPECT_EQ(mgr().hostID(), "A");
  EXPECT_EQ(mgr().firstName(), "B");
  EXPECT_EQ(mgr().lastName(), "FromSession");

  // A record made in memory writes what it holds and nothing else.
  UserPreferences fresh;
  // There was no read to compare with, so absent fields are not taken as removals: hostID stays
  // "A" although this record has none.
  fresh.hostKey = "k";
  ASSERT_TRUE(mgr().writeUserPreference(fresh));
  EXPECT_EQ(mgr().hostID(), "A");
  EXPECT_EQ(mgr().hostKey(), "k");
}

TEST_F(UserPrefTest, SpecialProperties) {
  using Action = std::function<void(HLVUserPrefManager&)>;
  using Check = std::function<void(HLVUserPrefManager&)>;
  // Each case puts one key into a fresh file, runs an action, then checks the stored value and the
  // value read separately, because for these properties the two can differ.
  struct Case {
    const char* name;
    const char* key;
    PropertyList stored;  // None: absent
    Action action;        // may be empty
    PropertyList after;   // None: absent afterwards
    Check check;
  };
  // The smallest count of minutes whose seconds overflow: the maximum 9223372036854775807 / 60 is
  // 153722867280912930, and one more minute makes 9223372036854775860 seconds. The negative case
  // uses -tooMany - 1, which is itself in range but lies below the minimum once multiplied by 60.
  const std::int64_t tooMany = std::numeric_limits<std::int64_t>::max() / 60 + 1;
  // Minutes come from whole division: 90 s gives 1, 59 s gives 0, and an absent key counts as 30 s
  // and gives 0. Setting nothing differs by property: the timeout refuses it and keeps its value,
  // while the optional ones drop their key. A false is stored as false, so it stays distinct from
  // an absent key.
  const Case cases[] = {
      {"timeout 90 s reads 1 min",
       "inactivityTimeOut",
       PropertyList::integer(90),
       {},
       PropertyList::integer(90),
       [](auto& m) { EXPECT_EQ(m.inactivityTimeOut(), 1); }},
      {"timeout 59 s reads 0",
       "inactivityTimeOut",
       PropertyList::integer(59),
       {},
       PropertyList::integer(59),
       [](auto& m) { EXPECT_EQ(m.inactivityTimeOut(), 0); }},
      {"timeout absent reads 0",
       "inactivityTimeOut",
       PropertyList(),
       {},
       PropertyList(),
       [](auto& m) { EXPECT_EQ(m.inactivityTimeOut(), 0); }},
      {"timeout set 5 stores 300", "inactivityTimeOut", PropertyList(),
       [](auto& m) { EXPECT_TRUE(m.setInactivityTimeOut(5)); }, PropertyList::integer(300),
       [](auto& m) { EXPECT_EQ(m.inactivityTimeOut(), 5); }},
      {"timeout set nothing keeps",
       "inactivityTimeOut",
       PropertyList::integer(90),
       [](auto& m) { EXPECT_FALSE(m.setInactivityTimeOut(std::nullopt)); },
       PropertyList::integer(90),
       {}},
      {"timeout overflow refused",
       "inactivityTimeOut",
       PropertyList::integer(90),
       [tooMany](auto& m) { EXPECT_FALSE(m.setInactivityTimeOut(tooMany)); },
       PropertyList::integer(90),
       {}},
      {"timeout negative overflow refused",
       "inactivityTimeOut",
       PropertyList::integer(90),
       [tooMany](auto& m) { EXPECT_FALSE(m.setInactivityTimeOut(-tooMany - 1)); },
       PropertyList::integer(90),
       {}},
      {"rememberMe absent reads 1",
       "RememberMe",
       PropertyList(),
       {},
       PropertyList(),
       [](auto& m) { EXPECT_EQ(m.rememberMe(), 1); }},
      {"rememberMe 0", "RememberMe", PropertyList(), [](auto& m) { m.setRememberMe(0); },
       PropertyList::integer(0), [](auto& m) { EXPECT_EQ(m.rememberMe(), 0); }},
      {"plain flag absent reads false",
       "isServiceEnabled",
       PropertyList(),
       {},
       PropertyList(),
       [](auto& m) { EXPECT_FALSE(m.isServiceEnabled()); }},
      {"plain flag stores false", "isServiceEnabled", PropertyList(),
       [](auto& m) { m.setIsServiceEnabled(false); }, PropertyList(false),
       [](auto& m) { EXPECT_FALSE(m.isServiceEnabled()); }},
      {"plain flag stores true", "isRemoteRebootDisabled", PropertyList(),
       [](auto& m) { m.setIsRemoteRebootDisabled(true); }, PropertyList(true),
       [](auto& m) { EXPECT_TRUE(m.isRemoteRebootDisabled()); }},
      {"allowMacLogin nothing removes", "AllowMacLogin", PropertyList(true),
       [](auto& m) { m.setAllowMacLogin(std::nullopt); }, PropertyList(),
       [](auto& m) { EXPECT_FALSE(m.allowMacLogin()); }},
      {"allowMacLogin false stays optional", "AllowMacLogin", PropertyList(),
       [](auto& m) { m.setAllowMacLogin(false); }, PropertyList(false),
       [](auto& m) { EXPECT_EQ(m.allowMacLogin(), false); }},
      {"optional text nothing removes", "viewerToken", PropertyList("t"),
       [](auto& m) { m.setViewerToken(std::nullopt); }, PropertyList(),
       [](auto& m) { EXPECT_FALSE(m.viewerToken()); }},
      {"isFTAllowed stays text", "isFTAllowed", PropertyList(),
       [](auto& m) { m.setIsFTAllowed("1"); }, PropertyList("1"),
       [](auto& m) { EXPECT_EQ(m.isFTAllowed(), "1"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PropertyList root = PropertyList::dict();
    // A bystander key, to show that the action touches nothing but its own.
    root.set("other", PropertyList("kept"));
    if (!c.stored.isNone())
      root.set(c.key, c.stored);
    // Replaces the whole file for each case. One manager can serve them all because it reads the
    // file anew on each call.
    writeRoot(root);
    if (c.action)
      c.action(mgr());
    // An absent key comes back as None, so this one comparison covers both a stored value and a
    // removed key.
    EXPECT_EQ(fileRoot(path()).get(c.key), c.after);
    EXPECT_EQ(fileRoot(path()).get("other"), PropertyList("kept"));
    if (c.check)
      c.check(mgr());
  }
}

TEST_F(UserPrefTest, WindowsAuthCredsChangedInPlaceKeepAnotherKeyWrittenMeanwhile) {
  ASSERT_TRUE(mgr().setWindowsAuthCreds(prefs::Credentials{{"m1", {"u1", "p1"}}}));
  // The callback returns nothing, so an ASSERT in it ends just the callback; the test itself goes
  // on to the checks below.
  const bool ok = mgr().changeWindowsAuthCreds([&](std::optional<prefs::Credentials>& creds) {
    ASSERT_TRUE(creds);
    (*creds)["m2"] = HLVWindowsHostCredentials{"u2", "p2"};
    // The session program writes another key while the caller is busy.
    ASSERT_EQ(runFixture({"set", path(), "firstName", "Zed"}), 0);
  });
  EXPECT_TRUE(ok);
  // The credentials were read before the callback changed them and stored after it, with the
  // fixture's write in between. Storing back the full record from before the callback would have
  // lost "Zed".
  EXPECT_EQ(mgr().firstName(), "Zed");
  const auto creds = mgr().windowsAuthCreds();
  ASSERT_TRUE(creds);
  // The addition was made to the existing logins, so m1 must still be there beside m2.
  EXPECT_EQ(creds->size(), 2u);
  EXPECT_EQ(creds->at("m2").hostPassword, "p2");
}

TEST_F(UserPrefTest, InMemoryFlagsStartFalseAndAreNeverSaved) {
  EXPECT_FALSE(mgr().isclickedDisable());
  mgr().setIsclickedDisable(true);
  mgr().setEnableThroughInst(true);
  EXPECT_TRUE(mgr().isclickedDisable());
  EXPECT_TRUE(mgr().enableThroughInst());
  EXPECT_FALSE(mgr().isPasswordChanged());
  // Even a read would have created the file, so its absence shows that the flags neither save nor
  // load anything.
  EXPECT_FALSE(std::filesystem::exists(path()));
}

TEST_F(UserPrefTest, WakeOnLanStatus) {
  const std::string base = platform::Paths::resolve(HLVUserPrefManager::kWolFolder);
  // No signed-in user: the file directly in the folder, created empty.
  EXPECT_EQ(mgr().getWOLStatus(), "");
  // kWolFolder already ends in a slash, and the second one here does no harm. The lines below
  // append the user name directly and rely on that ending.
  EXPECT_TRUE(std::filesystem::is_regular_file(base + "/wol"));

  mgr().setLoggedInUserName("ann@example.invalid");
  EXPECT_EQ(mgr().getWOLStatus(), "");
  // The folder for this user exists by now because the read just before created it together with
  // an empty file.
  writeFile(base + "ann@example.invalid/wol", "1 configured");
  EXPECT_EQ(mgr().getWOLStatus(), "1 configured");
  // The byte 0xff cannot occur in UTF-8. Undecodable text gives nothing, which differs from the
  // empty text of a file with no status yet.
  writeFile(base + "ann@example.invalid/wol", std::string("\xff\xfe", 2));
  LogListener log;
  EXPECT_FALSE(mgr().getWOLStatus());
  EXPECT_TRUE(log.saw("not UTF-8"));

  // Names that would leave the folder, mean the folder itself, span several components or contain
  // control characters. The name comes from the preference file and becomes part of a path that is
  // created on reading, so it has to be checked before use.
  for (const char* bad : {"/", "..", ".", "a/b", "../../etc", "a\nb", "tab\there"}) {
    SCOPED_TRACE(bad);
    // Earlier steps left this folder behind. It is removed for each name so that its existence
    // afterwards can only come from the call being tested; the preference file lives in another
    // folder and does not bring it back.
    std::filesystem::remove_all(base);
    mgr().setLoggedInUserName(std::string(bad));
    EXPECT_FALSE(mgr().getWOLStatus());
    EXPECT_FALSE(std::filesystem::exists(base));
  }
}

TEST(HLVUserPrefManagerShared, ResolvesThePathUnderTheRoot) {
  ScopedRoot root;
  // Another test in the same process may already have created the shared manager with a path under
  // a different root.
  HLVUserPrefManager::resetSharedForTests();
  EXPECT_EQ(HLVUserPrefManager::shared().userPrefPlist(),
            root.path() + "/Library/Application Support/HLVViewForMac/.HostPref.plist");
  // Forgotten again before the root goes away, otherwise later users of shared() would get a
  // manager that still points into it.
  HLVUserPrefManager::resetSharedForTests();
}

}  // namespace
}  // namespace viewer
