#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <sstream>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QSlider>

#include <functional>

#include "viewer/core/HLVViewerPrefManager.h"
#include "viewer/settings/HLVPreferencesViewController.h"
#include "viewer/settings/HostSetupTestSupport.h"

namespace viewer::test {
namespace {

using platform::store::PropertyList;

// Posts recorded with what the file held for a key at the moment of posting.
class FileCheckingCenter : public platform::notify::DistributedCenter {
 public:
  // One signal as it was sent, together with the stored value of the watched key at that time.
  struct Post {
    std::string name;
    PropertyList userInfo;
    PropertyList fileValue;
  };
  explicit FileCheckingCenter(std::string key) : key_(std::move(key)) {}
  void post(const std::string& name, const std::string&, PropertyList userInfo) override {
    // The file is read inside post() itself. A pane that signalled first and wrote afterwards
    // would leave the old value in fileValue, which is how the order of the two steps gets tested.
    posts.push_back({name, std::move(userInfo), HostSetupTest::userPrefRoot().get(key_)});
  }
  // Nothing is delivered through this center, so an observer gets a default id and its handler is
  // dropped.
  platform::notify::ObserverId addObserver(const std::string&, platform::notify::Handler) override {
    return {};
  }
  void removeObserver(platform::notify::ObserverId) override {}
  std::vector<Post> posts;

 private:
  std::string key_;
};

// The callbacks given to the pane write into loaded_, arrows_ and iconSeen_, so a test can read
// afterwards what the pane asked of its shell.
class PreferencesTest : public HostSetupTest {
 protected:
  // The pane goes first: its callbacks point into this fixture, and its destructor should still
  // find the services that the base class takes down.
  void TearDown() override {
    pane_.reset();
    HostSetupTest::TearDown();
  }
  // Made on first call, so a test can prepare the files beforehand. After pane_.reset() the next
  // call gives a fresh pane that has seen nothing of the earlier state.
  HLVPreferencesViewController& pane() {
    if (!pane_) {
      pane_ = std::make_unique<HLVPreferencesViewController>();
      HLVPreferencesViewController::Shell shell;
      shell.loadViewController = [this](HLVController c) { loaded_.push_back(c); };
      shell.enableArrow = [this](HLVConstants::MainwindowConstants::SelectionType) { ++arrows_; };
      shell.alwaysOnRemoteAccessButtonTitle = [] { return std::string("Always-On Access"); };
      shell.changeMenuIcon = [this] {
        // Reads the file and not the box, at the moment the pane asks for a new icon. The last
        // call wins: after a box is switched on and off again, 0 is left here.
        iconSeen_ = userPrefRoot().get("UseBlackAndWhiteMenuBarIcon").integerValue();
      };
      pane_->setShell(shell);
    }
    return *pane_;
  }
  void click(int tag) { pane().box(tag)->click(); }
  // Changes one key and keeps the others, so several calls build up one state. A root that is not
  // a dictionary is replaced by an empty one first.
  void stored(const char* key, const PropertyList& value) {
    PropertyList root = userPrefRoot();
    if (!root.isDict())
      root = PropertyList::dict();
    root.set(key, value);
    writeUserPrefRoot(root);
  }

  std::unique_ptr<HLVPreferencesViewController> pane_;
  std::vector<HLVController> loaded_;
  int arrows_ = 0;
  // Neither 0 nor 1, so a callback that never ran cannot pass for a stored value.
  std::int64_t iconSeen_ = -1;
};

// Position 1 is half an hour, and positions 2 to 9 stand for one hour less than their number:
// position 5 gives 4 * 3600 = 14400 seconds. Position 10 stores the same 28800 as position 9.
TEST_F(PreferencesTest, SliderPositionsStoreSecondsAndShowTheirText) {
  const std::int64_t seconds[] = {0,     1800,  3600,  7200,  10800, 14400,
                                  18000, 21600, 25200, 28800, 28800};
  const char* texts[] = {"Off",     "30 minutes", "1 hour",  "2 hours", "3 hours", "4 hours",
                         "5 hours", "6 hours",    "7 hours", "8 hours", "8 hours"};
  pane().show();
  // Counting down ends with 0 after 1800 was stored, so "Off" has to be written as the integer 0.
  // Merely leaving the file alone would fail here.
  for (int p = 10; p >= 0; --p) {
    SCOPED_TRACE(p);
    pane().sliderAction(p);
    const PropertyList v = userPrefRoot().get("inactivityTimeOut");
    ASSERT_TRUE(v.asInteger());
    EXPECT_EQ(*v.asInteger(), seconds[p]);
    EXPECT_EQ(pane().minutesLabelViewer()->text().toStdString(), texts[p]);
  }
}

// The way back from seconds to a position. 28800 belongs to positions 9 and 10 and shows as 10.
// 9000 seconds are 150 minutes, which fall back to the 2 hours of position 3, while 2700 seconds
// (45 minutes) match no step and show as "Off".
TEST_F(PreferencesTest, ShowingPlacesTheSliderForTheStoredSeconds) {
  struct Case {
    std::optional<std::int64_t> seconds;
    int position;
    const char* text;
  };
  const Case cases[] = {{14400, 5, "4 hours"},   {28800, 10, "8 hours"},  {2700, 0, "Off"},
                        {9000, 3, "2 hours"},    {1800, 1, "30 minutes"}, {3600, 2, "1 hour"},
                        {std::nullopt, 0, "Off"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Emptied for each case, so that the case without a value really finds no key and not the one
    // left by the case before.
    writeUserPrefRoot(PropertyList::dict());
    if (c.seconds)
      stored("inactivityTimeOut", PropertyList::integer(*c.seconds));
    // A widget already visible gets no new show event, and the stored value is taken in on
    // showing, so the pane is hidden first.
    pane().hide();
    pane().show();
    EXPECT_EQ(pane().inActivityTimeoutSliderViewer()->value(), c.position);
    EXPECT_EQ(pane().minutesLabelViewer()->text().toStdString(), c.text);
    // Showing stores nothing.
    EXPECT_EQ(userPrefRoot().find("inactivityTimeOut") != nullptr, c.seconds.has_value());
  }
}

// Tags 1 and 2 are missing from the table because they do more or store elsewhere, and each has
// its own test below. Tag 7 has no box.
TEST_F(PreferencesTest, EachBoxStoresItsFieldWithItsKindBeforeItSignals) {
  struct Case {
    int tag;
    const char* key;
    bool integer;  // else Boolean
    const char* signal;
  };
  // The kind matters as well as the value: the integer fields must hold 1 or 0 and the Boolean
  // ones true or false, for a reader of one kind may not accept the other.
  const Case cases[] = {{0, "removeWallpaperCheckBoxState", true, nullptr},
                        {3, "enablingLANCheckBoxState", true, nullptr},
                        {4, "UseBlackAndWhiteMenuBarIcon", true, nullptr},
                        {5, "sleepEnabled", true, "sleepState"},
                        {6, "UserLevelNotificationIsActive", false, nullptr},
                        {8, "StartSuiteWhileRestart", true, "SUITELAUNCH"},
                        {9, "shouldRememberPersonalKey", false, nullptr},
                        {10, "AllowMacLogin", false, "ALLOW_MAC_LOGIN"}};
  // A mouse click, and the toggle an assistive technology's action calls (toggled only).
  const std::pair<const char*, std::function<void(QCheckBox*)>> ways[] = {
      {"click", [](QCheckBox* b) { b->click(); }}, {"toggle", [](QCheckBox* b) { b->toggle(); }}};
  writeUserPrefRoot(PropertyList::dict());
  pane().show();
  for (const auto& [way, press] : ways) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.key) + " by " + way);
      auto center = std::make_shared<FileCheckingCenter>(c.key);
      // A new center for each case starts with no posts, so the counts below belong to this box
      // alone.
      platform::notify::DistributedCenter::setShared(center);
      // Each case switches its box on and then off, which leaves it unchecked for the second way
      // of pressing.
      ASSERT_FALSE(pane().box(c.tag)->isChecked());
      for (const bool on : {true, false}) {
        press(pane().box(c.tag));
        const PropertyList v = userPrefRoot().get(c.key);
        if (c.integer) {
          ASSERT_TRUE(v.asInteger());
          EXPECT_EQ(*v.asInteger(), on ? 1 : 0);
        } else {
          ASSERT_TRUE(v.asBoolean());
          EXPECT_EQ(*v.asBoolean(), on);
        }
      }
      // One signal for each of the two presses: the first was posted with 1 or true in the file,
      // the second with 0 or false.
      if (c.signal) {
        ASSERT_EQ(center->posts.size(), 2u);
        for (int i = 0; i < 2; ++i) {
          EXPECT_EQ(center->posts[i].name, c.signal);
          // The file held the new value when the signal went.
          EXPECT_EQ(center->posts[i].fileValue.integerValue(), i == 0 ? 1 : 0);
        }
        // The payloads differ in kind: "sleep" travels as the text "1" or "0", "suite_launch" as a
        // Boolean, and the login signal carries no dictionary at all.
        if (c.tag == 5) {
          EXPECT_EQ(*center->posts[0].userInfo.get("sleep").asString(), "1");
          EXPECT_EQ(*center->posts[1].userInfo.get("sleep").asString(), "0");
        }
        if (c.tag == 8) {
          EXPECT_EQ(*center->posts[0].userInfo.get("suite_launch").asBoolean(), true);
          EXPECT_EQ(*center->posts[1].userInfo.get("suite_launch").asBoolean(), false);
        }
        if (c.tag == 10)
          EXPECT_FALSE(center->posts[0].userInfo.isDict());
      } else {
        EXPECT_TRUE(center->posts.empty());
      }
    }
  }
  // The status item redraws from the file as it is after the write.
  EXPECT_EQ(iconSeen_, 0);
  // The shared place would otherwise keep the last case's recording center instead of the
  // fixture's.
  platform::notify::DistributedCenter::setShared(center_);
}

// Setting a box or the slider from the file changes the control, and a change is what normally
// stores and signals. The pane has to tell its own setting from the user's, or each showing would
// send signals for nothing.
TEST_F(PreferencesTest, ShowingTheStoredStateWritesAndTellsNothing) {
  auto center = std::make_shared<FileCheckingCenter>("AllowMacLogin");
  platform::notify::DistributedCenter::setShared(center);
  writeUserPrefRoot(PropertyList::dict());
  pane().show();
  pane().hide();
  // Changed elsewhere while the pane was away: the next showing only shows it.
  stored("AllowMacLogin", PropertyList(true));
  stored("shouldRememberPersonalKey", PropertyList(true));
  stored("inactivityTimeOut", PropertyList::integer(7200));
  // Taken after the outside changes and compared as whole text, so a write that altered any key
  // would be noticed, not just one of the three set here.
  const std::string before = halvane::test::readFile(userPrefPath());
  pane().show();
  EXPECT_TRUE(pane().box(10)->isChecked());
  EXPECT_TRUE(pane().box(9)->isChecked());
  EXPECT_EQ(pane().inActivityTimeoutSliderViewer()->value(), 3);
  EXPECT_TRUE(center->posts.empty());
  EXPECT_EQ(halvane::test::readFile(userPrefPath()), before);
  platform::notify::DistributedCenter::setShared(center_);
}

// The lock option lives with the viewer preferences and not in the user file that stored() edits,
// so it is read back through their manager.
TEST_F(PreferencesTest, LockBoxStoresTheViewerPreference) {
  pane().show();
  click(2);
  EXPECT_EQ(HLVViewerPrefManager::shared().isLockOnSessionEnd(), 1);
  click(2);
  EXPECT_EQ(HLVViewerPrefManager::shared().isLockOnSessionEnd(), 0);
}

// A gsettings that records its pid and arguments, then hangs on a FIFO nobody writes when
// $HALVANE_STUB_HANG names one.
constexpr const char* kHangingGsettings =
    "#!/bin/sh\n"
    "echo \"$$ $*\" >> \"$HALVANE_STUB_LOG\"\n"
    "[ -n \"$HALVANE_STUB_HANG\" ] && exec cat \"$HALVANE_STUB_HANG\"\n"
    "exit 0\n";

// Three runs of the command: one that ends by itself, one stopped by its time limit and one
// stopped by closing the pane. The stub logs its pid before it hangs, and exec keeps that pid for
// cat, so the logged number is the process that hangs and can be checked from here.
TEST_F(PreferencesTest, AnimationBoxRunsGsettingsOnAWorkerWithinATimeLimit) {
  halvane::test::TempDir stubs;
  const std::string log = stubs.path() + "/argv.txt";
  const std::string stub = stubs.path() + "/gsettings";
  halvane::test::writeFile(stub, kHangingGsettings);
  std::filesystem::permissions(stub, std::filesystem::perms::owner_all);
  // The stub's directory comes first, so its gsettings is found before an installed one. The rest
  // of the path stays, as the stub needs cat.
  halvane::test::ScopedEnv path("PATH", stubs.path() + ":" + std::getenv("PATH"));
  halvane::test::ScopedEnv logEnv("HALVANE_STUB_LOG", log);
  // One line for each run of the stub, and an empty list while the log does not exist yet.
  const auto lines = [&] {
    std::vector<std::string> out;
    std::istringstream in(std::filesystem::exists(log) ? halvane::test::readFile(log) : "");
    for (std::string line; std::getline(in, line);)
      out.push_back(line);
    return out;
  };
  pane().show();
  // Starts from unchecked, so the click switches the option on. The sense is turned round on the
  // way: disabling stores 1 and sends "enable-animations false".
  pane().box(1)->setChecked(false);
  click(1);
  EXPECT_EQ(*userPrefRoot().get("disableAnimationCheckboxState").asInteger(), 1);
  // The command runs on a worker, so its log is complete only after this wait.
  pane().drainAnimationsForTests();
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_NE(lines()[0].find(" set org.gnome.desktop.interface enable-animations false"),
            std::string::npos);

  // A hung settings service: the click returns at once, and the command is stopped when
  // its time is up on the program's clock.
  const std::string fifo = stubs.path() + "/never";
  // Opening a FIFO for reading blocks until somebody opens it for writing, which nobody does here,
  // so cat never gets past its start.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  halvane::test::ScopedEnv hang("HALVANE_STUB_HANG", fifo);
  click(1);
  EXPECT_EQ(*userPrefRoot().get("disableAnimationCheckboxState").asInteger(), 0);
  // The second line proves that the stub has started, and with it that there is a pid to look at.
  ASSERT_TRUE(halvane::test::waitFor([&] { return lines().size() == 2; }));
  EXPECT_NE(lines()[1].find("enable-animations true"), std::string::npos);
  // stol stops at the first character that is no digit, so a line such as "4321 set ..." yields
  // 4321.
  const pid_t hung = static_cast<pid_t>(std::stol(lines()[1]));
  // Signal 0 delivers nothing and only asks whether the process exists. An ended child that was
  // not yet collected still counts as existing, so the loop below also waits for that.
  ASSERT_EQ(::kill(hung, 0), 0);
  // Until its timer is set the clock may move in vain: moved until the command is gone.
  ASSERT_TRUE(halvane::test::waitFor([&] {
    // Each round moves the fixture's clock by the full 5000 ms, so the limit is reached without
    // waiting five real seconds.
    clock_->advance(HLVPreferencesViewController::kAnimationCommandLimit);
    return ::kill(hung, 0) != 0;
  }));
  pane().drainAnimationsForTests();

  // Closing the pane while the command hangs stops it too, without waiting for its time.
  click(1);
  // The stub still hangs, as its variable is in force until the test ends. The pane is closed only
  // once this third run is known to have started.
  ASSERT_TRUE(halvane::test::waitFor([&] { return lines().size() == 3; }));
  const pid_t third = static_cast<pid_t>(std::stol(lines()[2]));
  pane_.reset();
  // Checked once and without a waiting loop: the pane's destructor must have stopped and collected
  // the command by the time it returns.
  EXPECT_NE(::kill(third, 0), 0);
}

// A keyring that must not be asked: locked, it would hold the window on its prompt.
class UntouchableStore final : public platform::store::SecretStore {
 public:
  // The comma records the failure first and then gives an empty answer, so the caller goes on as
  // if nothing were stored.
  Lookup get(const std::string& item) override { return touched("get " + item), Lookup{}; }
  bool set(const std::string& item, const std::string&) override {
    return touched("set " + item), false;
  }
  bool remove(const std::string& item) override { return touched("remove " + item), false; }

 private:
  // ADD_FAILURE marks the test as failed without ending it, so one run names each item that was
  // asked for.
  static void touched(const std::string& what) { ADD_FAILURE() << "keyring asked: " << what; }
};

// The same trap for the proxy password, which is kept behind an interface of its own.
class UntouchableProxyStore final : public platform::system::ProxySettings::PasswordStore {
 public:
  platform::system::ProxySettings::Lookup get(
      const platform::system::ProxySettings::Key&) override {
    ADD_FAILURE() << "keyring asked for the proxy password";
    return {};
  }
  bool set(const platform::system::ProxySettings::Key&, const std::string&) override {
    ADD_FAILURE() << "keyring given the proxy password";
    return false;
  }
  bool clear() override {
    ADD_FAILURE() << "keyring asked to remove the proxy password";
    return false;
  }
};

TEST_F(PreferencesTest, ShowingThePaneAndItsBoxesNeverAskTheKeyring) {
  // Signed in with both secrets stored: none of them is needed here.
  HLVUserPrefManager::shared().setLoggedInUserName(std::string("a@b.co"));
  // The secrets are stored while the fixture's own stores are still in place. The traps are set
  // afterwards, or this preparation would set them off.
  HLVUserPrefManager::shared().setLoggedInPassword(std::string("c2VjcmV0"));
  HLVUserPrefManager::shared().setProxySettings(
      prefs::TextDict{{"PROXY_TYPE", "MANUAL_PROXY"}, {"PROXY_PASSWORD", "pp"}});
  platform::store::SecretStore::setSharedForTests(std::make_shared<UntouchableStore>());
  platform::store::setAccountPasswordsForTests(std::make_shared<UntouchableStore>());
  platform::system::ProxySettings::setPasswordsForTests(std::make_shared<UntouchableProxyStore>());
  pane().show();
  for (int tag = 0; tag <= 10; ++tag) {
    // box() gives nullptr for tag 7, and a box may be hidden for this kind of user, so both are
    // passed over.
    if (tag != 1 && pane().box(tag) && pane().box(tag)->isVisible())
      click(tag);  // the animation box runs gsettings: its own test
  }
  pane().sliderAction(3);
  pane().hide();
  pane().show();
  // The fixture's stores return before the last checks, because those read the secrets on purpose.
  // They also show that using the pane left both secrets as they were.
  platform::store::SecretStore::setSharedForTests(secrets_);
  platform::store::setAccountPasswordsForTests(accountPasswords_);
  platform::system::ProxySettings::setPasswordsForTests(proxyPasswords_);
  EXPECT_EQ(HLVUserPrefManager::shared().loggedInPassword(), "c2VjcmV0");
  EXPECT_EQ(HLVUserPrefManager::shared().proxySettings()->at("PROXY_PASSWORD"), "pp");
}

// An unknown text such as "Sharpest" shows as the first choice but must stay in the file until the
// user picks something. The check after the loop relies on that being the last case.
TEST_F(PreferencesTest, DisplayQualityFollowsTheViewerFile) {
  struct Case {
    const char* stored;
    int index;
  };
  for (const Case& c : {Case{"Optimize Speed", 2}, Case{"Optimize Quality", 1},
                        Case{"Automatic", 0}, Case{"Sharpest", 0}}) {
    SCOPED_TRACE(c.stored);
    // Without a new pane the box could still show the index of the case before.
    pane_.reset();
    HLVViewerPrefManager::shared().setDisplayQuality(displayQualityFromRaw(c.stored));
    auto& viewer = HLVViewerPrefManager::shared();
    // The raw text is written over what the setter stored, since that is how a value outside the
    // known names gets into the file.
    if (auto v = viewer.getPreferences()) {
      v->displayquality = std::string(c.stored);
      viewer.writeUserPreference(v);
    }
    EXPECT_EQ(pane().displayQualityPopUp()->currentIndex(), c.index);
  }
  // A choice made by any means (mouse, keys, an assistive technology's selection) is
  // stored; the pane's own setting of the stored choice was not.
  EXPECT_EQ(HLVViewerPrefManager::shared().getPreferences()->displayquality, "Sharpest");
  pane().displayQualityPopUp()->setCurrentIndex(2);
  EXPECT_EQ(HLVViewerPrefManager::shared().getPreferences()->displayquality, "Optimize Speed");
  pane().displayQualityPopUp()->setCurrentIndex(0);
  EXPECT_EQ(HLVViewerPrefManager::shared().getPreferences()->displayquality, "Automatic");
}

// Both conditions must hold: the type is exactly "User" and the computer is configured. The other
// types are refused even when configured.
TEST_F(PreferencesTest, AllowLoginBoxIsOfferedToAConfiguredUserOnly) {
  struct Case {
    const char* userType;
    bool configured;
    bool shown;
  };
  for (const Case& c : {Case{"User", true, true}, Case{"User", false, false},
                        Case{"Sub User", true, false}, Case{"Super Admin", true, false}}) {
    SCOPED_TRACE(std::string(c.userType) + (c.configured ? " configured" : ""));
    writeUserPrefRoot(PropertyList::dict());
    stored("UserType", PropertyList(std::string(c.userType)));
    stored("ConfiguredState", PropertyList(c.configured));
    pane().hide();
    pane().show();
    EXPECT_EQ(pane().shouldShowAllowMacLogin(), c.shown);
  }
}

// The signed-in state decides the tool tip and the destination together. The shell supplies the
// name of the host list, and each way back also calls enableArrow once, hence the 2 at the end.
TEST_F(PreferencesTest, BackGoesToTheHostListWhenSignedInElseToSignIn) {
  stored("LoggedInState", PropertyList(true));
  pane().show();
  EXPECT_EQ(pane().backButtonToolTip().toStdString(), "Back to Always-On Access");
  pane().backButtonAction();
  stored("LoggedInState", PropertyList(false));
  pane().hide();
  pane().show();
  EXPECT_EQ(pane().backButtonToolTip().toStdString(), "Back to Sign In");
  pane().backButtonAction();
  EXPECT_EQ(loaded_, (std::vector<HLVController>{HLVController::hostList, HLVController::login}));
  EXPECT_EQ(arrows_, 2);
}

// No value gives an empty text, while 0 gives "Off". Whole hours drop the remainder, so 150 / 60
// reads as "2 hours", yet 90 is "Off" and not "1 hour", since one hour is matched exactly.
TEST(InActivityTimeoutTest, DescriptionsOfMinutes) {
  struct Case {
    std::optional<std::int64_t> minutes;
    const char* text;
  };
  for (const Case& c : {Case{std::nullopt, ""}, Case{0, "Off"}, Case{30, "30 minutes"},
                        Case{45, "Off"}, Case{60, "1 hour"}, Case{90, "Off"}, Case{-5, "Off"},
                        Case{120, "2 hours"}, Case{150, "2 hours"}, Case{480, "8 hours"}}) {
    EXPECT_EQ((HLVInActivityTimeout{c.minutes, std::nullopt}.getDescription()), c.text);
  }
}

}  // namespace
}  // namespace viewer::test
