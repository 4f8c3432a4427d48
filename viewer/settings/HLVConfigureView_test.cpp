/*
 * Runs the strip against the stored defaults and a recording shell. Each test first writes the
 * defaults it needs, then shows the strip and reads back the label, the defaults and the list of
 * shell calls. The first test covers the rule for the notice, the other two the button's action
 * with and without a network.
 */
#include <gtest/gtest.h>

#include <QLabel>

#include "viewer/settings/HLVConfigureViewController.h"
#include "viewer/settings/HostSetupTestSupport.h"

namespace viewer::test {
namespace {

using platform::store::PropertyList;

class ConfigureStripTest : public HostSetupTest {
 protected:
  // The strip goes first, while the base fixture's set-up still stands.
  void TearDown() override {
    strip_.reset();
    HostSetupTest::TearDown();
  }
  // Built at first use and again after a reset, each time with callbacks that append to calls_, so
  // their order can be checked too.
  HLVConfigureViewController& strip() {
    if (!strip_) {
      strip_ = std::make_unique<HLVConfigureViewController>();
      strip_->setShell({[this] { calls_.push_back("hideBottomView"); },
                        [this](HLVController c) {
                          calls_.push_back(c == HLVController::unattendedLogin ? "unattendedLogin"
                                                                               : "other");
                        }});
    }
    return *strip_;
  }
  static platform::store::UserDefaults& defaults() {
    return platform::store::UserDefaults::standard();
  }
  // Empty both for a missing value and for one that is not a Boolean.
  static std::optional<bool> stored(const char* key) {
    const PropertyList v = defaults().objectForKey(key);
    return v.asBoolean() ? std::optional(*v.asBoolean()) : std::nullopt;
  }

  std::unique_ptr<HLVConfigureViewController> strip_;
  std::vector<std::string> calls_;
};

TEST_F(ConfigureStripTest, RemovedNoticeRule) {
  struct Case {
    PropertyList removed;
    PropertyList show;
    bool notice;
  };
  const std::string text = "This computer was removed from your list of computers.";
  // Only the row with two true Booleans gives the notice. An absent flag counts as false, and so
  // do the text "yes" and the integer 1 in the last two rows.
  const Case cases[] = {{PropertyList(true), PropertyList(true), true},
                        {PropertyList(true), PropertyList(false), false},
                        {PropertyList(true), PropertyList(), false},
                        {PropertyList(false), PropertyList(true), false},
                        {PropertyList(), PropertyList(true), false},
                        {PropertyList(std::string("yes")), PropertyList(true), false},
                        {PropertyList::integer(1), PropertyList(true), false}};
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(row++);
    // Both keys are cleared first because a row with an empty value writes nothing and would
    // otherwise inherit the value of the row before.
    defaults().removeObject("hostRemovedError");
    defaults().removeObject("shouldShowHostRemovedKey");
    if (!c.removed.isNone())
      defaults().setObject("hostRemovedError", c.removed);
    if (!c.show.isNone())
      defaults().setObject("shouldShowHostRemovedKey", c.show);
    // A new strip starts with an empty label; the text set in row 0 would otherwise still be there
    // in row 1.
    strip_.reset();
    strip().show();
    EXPECT_EQ(strip().netWorkErrorLabel()->text().toStdString(), c.notice ? text : "");
    EXPECT_TRUE(strip().stackView()->isHidden());
  }
}

TEST_F(ConfigureStripTest, ConfigureNowFlipsBothDefaultsAndOpensTheSetUpPane) {
  // Both flags start as the opposite of what the action stores, so each write shows.
  defaults().setObject("hostRemovedError", PropertyList(true));
  defaults().setObject("shouldShowHostRemovedKey", PropertyList(false));
  strip().show();
  strip().configureNowAction();
  EXPECT_EQ(stored("hostRemovedError"), false);
  EXPECT_EQ(stored("shouldShowHostRemovedKey"), true);
  EXPECT_TRUE(strip().netWorkErrorLabel()->isHidden());
  EXPECT_EQ(calls_, (std::vector<std::string>{"hideBottomView", "unattendedLogin"}));
}

TEST_F(ConfigureStripTest, ConfigureNowDoesNothingWithoutANetwork) {
  defaults().setObject("hostRemovedError", PropertyList(true));
  setReachable(false);
  strip().show();
  strip().configureNowAction();
  EXPECT_EQ(stored("hostRemovedError"), true);
  // Still absent: the action returned before its first write, which would have been followed by
  // true here.
  EXPECT_EQ(stored("shouldShowHostRemovedKey"), std::nullopt);
  EXPECT_TRUE(calls_.empty());
  EXPECT_FALSE(strip().netWorkErrorLabel()->isHidden());
}

}  // namespace
}  // namespace viewer::test
