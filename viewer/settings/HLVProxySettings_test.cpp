#include <gtest/gtest.h>

#include <QCheckBox>
#include <QRadioButton>

#include <functional>

#include "viewer/settings/HLVProxySettingsViewController.h"
#include "viewer/settings/HostSetupTestSupport.h"

namespace viewer::test {
namespace {

using platform::store::PropertyList;
using Type = HLVProxySettingsViewController::ProxyType;

class ProxySettingsTest : public HostSetupTest {
 protected:
  void SetUp() override {
    HostSetupTest::SetUp();
    for (const char* name :
         {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY"}) {
      env_.push_back(std::make_unique<halvane::test::ScopedEnv>(name, ""));
    }
    // The desktop's own proxy settings: this process's, at their defaults (none by hand).
    env_.push_back(std::make_unique<halvane::test::ScopedEnv>("GSETTINGS_BACKEND", "memory"));
  }
  void TearDown() override {
    window_.reset();
    env_.clear();
    HostSetupTest::TearDown();
  }
  // The window as the status item opens it, shown (loaded on its first showing).
  HLVProxySettingsViewController& open() {
    if (!window_)
      window_ = std::make_unique<HLVProxySettingsViewController>();
    window_->show();
    return *window_;
  }
  void reopen() {
    window_->hide();
    window_->show();
  }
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

TEST_F(ProxySettingsTest, FirstOpeningStoresNoProxy) {
  auto& w = open();
  EXPECT_EQ(storedText("proxySettings", "PROXY_TYPE"), "NO_PROXY");
  EXPECT_EQ(w.selectedProxyType(), Type::noProxy);
  EXPECT_TRUE(w.shouldBlockUI());
}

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
    writeUserPrefRoot(PropertyList::dict());
    manual(c.server, c.port);
    EXPECT_EQ(window_->okAction(), c.error == nullptr);
    if (c.error) {
      EXPECT_EQ(window_->errorFieldValue(), c.error);
      EXPECT_NE(storedText("proxySettings", "PROXY_TYPE"), "MANUAL_PROXY");
      EXPECT_EQ(storedText("ProxySettings", "PROXY_TYPE"), "<absent>");
    } else {
      EXPECT_EQ(storedText("proxySettings", "PROXY_PORT"), c.port);
      EXPECT_EQ(storedText("ProxySettings", "PROXY_PORT"), c.port);
    }
  }
}

TEST_F(ProxySettingsTest, PasswordLivesOnlyInTheSecretStoreWhileTheProxyAsksForIt) {
  manual("proxy.lan", "3128", true, "ana", "pw 1");
  ASSERT_TRUE(window_->okAction());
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
  window_->setUsernameFieldValue("ana");
  window_->setPasswordFieldValue("pw 1");
  ASSERT_TRUE(window_->okAction());
  EXPECT_EQ(storedText("proxySettings", "PROXY_AUTHENABLE"), "0");
  EXPECT_FALSE(proxyPasswords_->item());
  reopen();
  EXPECT_FALSE(window_->proxyServerRequiresPassword());
  EXPECT_EQ(window_->serverFieldValue(), "proxy.lan");
  EXPECT_EQ(window_->usernameFieldValue(), "");
  EXPECT_EQ(window_->passwordFieldValue(), "");
}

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
  writeUserPrefRoot(root);
  auto& w = open();
  EXPECT_EQ(w.passwordFieldValue(), "old-pw");
  ASSERT_TRUE(w.okAction());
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
  ASSERT_TRUE(w.okAction());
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
    ASSERT_TRUE(w.okAction());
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
    ASSERT_TRUE(w.okAction());
    EXPECT_EQ(storedText("proxySettings", "PROXY_TYPE"), "NO_PROXY");
  }
}

TEST_F(ProxySettingsTest, DividerStaysAt71) {
  auto& w = open();
  w.resize(400, 400);
  EXPECT_EQ(w.dividerPosition(), HLVProxySettingsViewController::kDividerPosition);
}

}  // namespace
}  // namespace viewer::test
