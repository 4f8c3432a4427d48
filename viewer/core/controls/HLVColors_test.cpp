/*
 * Checks the palette's colours by value, by how they follow a switch of appearance, and by whether
 * text can be read on them. Each test forces light or dark through Appearance::setDarkForTests()
 * and then reads the entries, which look the appearance up again at each call. The fixture takes
 * the forced value away afterwards, since it is shared by the whole process. The contrast tests
 * pair text with background, or a painted button's title with a pixel of its fill, and
 * ContrastRatioMatchesTheKnownValues ties the measuring function itself to fixed numbers.
 */
#include "viewer/core/controls/HLVColors.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QImage>
#include <QPalette>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/Appearance.h"
#include "viewer/core/controls/ContrastTestSupport.h"
#include "viewer/core/controls/HLVRoundedButton.h"

namespace viewer::HLVColors {
namespace {

using test::contrastRatio;
using test::kBodyTextContrast;
using test::relativeLuminance;

// The colour under test is kept as a function, so it is read in the appearance of the moment,
// while the two expected colours are fixed when the table is built.
struct Entry {
  const char* name;
  std::function<QColor()> read;
  QColor light;
  QColor dark;
};

// Alpha goes through setAlphaF() as in the palette, so 0.2 rounds the same way on both sides of a
// comparison.
QColor rgba(int r, int g, int b, float alpha = 1.0f) {
  QColor c(r, g, b);
  c.setAlphaF(alpha);
  return c;
}

// The light value of hlvLabelColor is taken from the application's palette at this call, so the
// palette must not change between building the table and comparing.
std::vector<Entry> table() {
  return {
      {"hlvBGColor", hlvBGColor, rgba(255, 255, 255), rgba(42, 39, 41)},
      {"suiteGroupNameBgColor", suiteGroupNameBgColor, rgba(255, 255, 255), rgba(50, 50, 50)},
      {"suiteButtonColor", suiteButtonColor, rgba(18, 111, 147), rgba(21, 94, 209)},
      {"labelButtonColor", labelButtonColor, rgba(0, 113, 188), rgba(88, 166, 255)},
      {"hlvDisabledOTPViewBgColor", hlvDisabledOTPViewBgColor, rgba(248, 248, 248),
       rgba(30, 30, 30)},
      {"hlvOTPViewBgColor", hlvOTPViewBgColor, rgba(249, 245, 217), rgba(30, 30, 30)},
      {"suiteTabTitleColor", suiteTabTitleColor, rgba(220, 230, 240), rgba(245, 245, 245)},
      {"suiteTopViewStartColor", suiteTopViewStartColor, rgba(0, 113, 188), rgba(30, 30, 30)},
      {"hlvSecondaryButtonHoverColor", hlvSecondaryButtonHoverColor, rgba(226, 226, 226),
       rgba(220, 220, 220)},
      {"suiteComputerSelectedColor", suiteComputerSelectedColor, rgba(197, 234, 248),
       rgba(30, 30, 30)},
      {"hlvLabelColor", hlvLabelColor, QGuiApplication::palette().color(QPalette::Text),
       rgba(223, 223, 223)},
      {"suiteConnectButtonBGColor", suiteConnectButtonBGColor, rgba(230, 244, 250),
       rgba(148, 148, 148)},
      {"suiteButtonHovercolor", suiteButtonHovercolor, rgba(23, 126, 165), rgba(21, 94, 209)},
      {"hostListMouseHoverColor", hostListMouseHoverColor, rgba(40, 170, 219, 0.2f),
       rgba(30, 30, 30)},
  };
}

class HLVColorsTest : public ::testing::Test {
 protected:
  // Runs after a failed ASSERT too, so a forced appearance does not leak into the next test.
  void TearDown() override { platform::ui::Appearance::setDarkForTests(std::nullopt); }
};

TEST_F(HLVColorsTest, EachEntryGivesItsVariantAndFollowsASwitchAtTheNextRead) {
  const auto entries = table();
  // One row for each colour function the header declares; a row lost from the table stops the test
  // here instead of going unnoticed.
  ASSERT_EQ(entries.size(), 14u);
  // Light comes round a second time, so a value kept from the dark pass would show up.
  for (bool dark : {false, true, false}) {
    platform::ui::Appearance::setDarkForTests(dark);
    for (const Entry& e : entries) {
      // Compared as packed 8-bit values with alpha, so a right colour with the wrong opacity fails
      // too.
      EXPECT_EQ(e.read().rgba(), (dark ? e.dark : e.light).rgba())
          << e.name << (dark ? " dark" : " light");
    }
  }
}

TEST_F(HLVColorsTest, TheTwoFillBluesShareOneDarkVariantAndLinksAreLighter) {
  platform::ui::Appearance::setDarkForTests(true);
  // Both are (21, 94, 209) in dark, so there the pointer does not change the fill.
  EXPECT_EQ(suiteButtonColor(), suiteButtonHovercolor());
  // A link's title stands on the dark background, not on a fill.
  EXPECT_GT(relativeLuminance(labelButtonColor()), relativeLuminance(suiteButtonColor()));
  // In light the three blues are all different: (18, 111, 147) for the fill, (23, 126, 165) for
  // its hover and (0, 113, 188) for links.
  platform::ui::Appearance::setDarkForTests(false);
  EXPECT_NE(suiteButtonColor(), labelButtonColor());
  EXPECT_NE(suiteButtonColor(), suiteButtonHovercolor());
}

// Each text colour against the background it is drawn on, in both appearances.
TEST_F(HLVColorsTest, TextsReadAgainstTheirBackgroundsInBothAppearances) {
  // Functions rather than colours, so that both sides are read after the loop has set the
  // appearance.
  struct Pair {
    const char* what;
    std::function<QColor()> text, background;
  };
  // The title keeps its dark variant (245, 245, 245) in both passes while the bar's own colour
  // follows the appearance, so the light pass measures it on (0, 113, 188).
  const auto topBarTitle = [] { return inAppearance(true, suiteTabTitleColor); };
  const std::vector<Pair> pairs = {
      {"pane text on the window", hlvLabelColor, hlvBGColor},
      {"link on the window", labelButtonColor, hlvBGColor},
      {"top bar title on the bar", topBarTitle, suiteTopViewStartColor},
  };
  for (bool dark : {false, true}) {
    platform::ui::Appearance::setDarkForTests(dark);
    for (const Pair& p : pairs)
      EXPECT_GE(contrastRatio(p.text(), p.background()), kBodyTextContrast)
          << p.what << (dark ? " dark" : " light");
  }
}

// The filled buttons of the panes as they are drawn: the title against the painted fill, at
// rest and under the pointer, in both appearances.
TEST_F(HLVColorsTest, FilledButtonTitlesReadOnTheirFillAtRestAndUnderThePointer) {
  for (bool dark : {false, true}) {
    platform::ui::Appearance::setDarkForTests(dark);
    for (int tag : {0, 401, HLVRoundedButton::kRedTag}) {
      HLVRoundedButton button;
      button.setTag(tag);
      button.setText(QStringLiteral("Sign in"));
      button.resize(120, 40);
      button.awakeFromNib();
      // Away from the title and the rounded corners.
      const auto fill = [&] { return button.grab().toImage().pixelColor(6, 20); };
      const std::string what = std::to_string(tag) + (dark ? " dark" : " light");
      EXPECT_GE(contrastRatio(button.titleAttributes().color, fill()), kBodyTextContrast)
          << what << " at rest";
      // The event is sent by hand, so the test does not depend on where the real pointer is.
      QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), button.mapToGlobal(QPointF(10, 10)));
      QApplication::sendEvent(&button, &enter);
      // Without the hover state the next check would only measure the button at rest again.
      ASSERT_TRUE(button.isHovered()) << what;
      // fill() grabs the button anew at each call, so this is the hover painting and not the
      // earlier picture.
      EXPECT_GE(contrastRatio(button.titleAttributes().color, fill()), kBodyTextContrast)
          << what << " under the pointer";
    }
  }
}

TEST_F(HLVColorsTest, ContrastRatioMatchesTheKnownValues) {
  // Black has luminance 0 and white 1, which gives (1 + 0.05) / (0 + 0.05) = 21, the largest
  // possible ratio; equal colours give 1, the smallest.
  EXPECT_NEAR(contrastRatio(Qt::black, Qt::white), 21.0, 1e-9);
  EXPECT_NEAR(contrastRatio(Qt::white, Qt::white), 1.0, 1e-9);
  // The light tab title on the bar's blue: the pair the light bar could not read.
  EXPECT_NEAR(contrastRatio(rgba(220, 230, 240), rgba(0, 113, 188)), 4.07, 0.01);
  EXPECT_NEAR(contrastRatio(rgba(118, 118, 118), Qt::white), 4.54, 0.01);
  // White on the filled buttons' former light blue and its hover.
  EXPECT_NEAR(contrastRatio(Qt::white, rgba(24, 150, 198)), 3.38, 0.01);
  // The hover is lighter than the fill at rest, so a white title loses contrast under the pointer:
  // 3.38 falls to 2.50.
  EXPECT_NEAR(contrastRatio(Qt::white, rgba(44, 176, 226)), 2.50, 0.01);
  // And on the red of destructive buttons and its hover.
  EXPECT_NEAR(contrastRatio(Qt::white, rgba(246, 107, 111)), 2.90, 0.01);
}

TEST_F(HLVColorsTest, AnEntryReadInAFixedAppearanceLeavesTheCurrentOneAlone) {
  platform::ui::Appearance::setDarkForTests(false);
  EXPECT_EQ(inAppearance(true, suiteTabTitleColor), rgba(245, 245, 245));
  // The same entry read plainly gives its light variant again, which shows that the pin ended with
  // the call.
  EXPECT_EQ(suiteTabTitleColor(), rgba(220, 230, 240));
  EXPECT_FALSE(isDarkAppearance());
  platform::ui::Appearance::setDarkForTests(true);
  // The other direction: a pinned false has to win over a dark desktop, so "pinned to light" must
  // not be taken for "not pinned".
  EXPECT_EQ(inAppearance(false, hlvBGColor), rgba(255, 255, 255));
  EXPECT_TRUE(isDarkAppearance());
}

TEST_F(HLVColorsTest, HostListHoverIsTranslucentOnlyInLight) {
  platform::ui::Appearance::setDarkForTests(false);
  // An alpha of 0.2 is 51 of 255.
  EXPECT_EQ(hostListMouseHoverColor().alpha(), 51);
  platform::ui::Appearance::setDarkForTests(true);
  EXPECT_EQ(hostListMouseHoverColor().alpha(), 255);
}

TEST_F(HLVColorsTest, GroupRowsFollowTheBackgroundInLightAndTheLabelTheDesktopText) {
  platform::ui::Appearance::setDarkForTests(false);
  EXPECT_EQ(suiteGroupNameBgColor(), hlvBGColor());
  // The palette belongs to the whole application, so it is saved here and put back before the test
  // ends; table() reads it as well.
  const QPalette saved = QGuiApplication::palette();
  QPalette other = saved;
  other.setColor(QPalette::Text, QColor(12, 34, 56));
  QApplication::setPalette(other);
  // The new text colour arrives without any notice to the palette functions, because the light
  // variant is read from the application at each call.
  EXPECT_EQ(hlvLabelColor(), QColor(12, 34, 56));
  QApplication::setPalette(saved);
  platform::ui::Appearance::setDarkForTests(true);
  // Dark group rows are (50, 50, 50) on a background of (42, 39, 41); only the light variant
  // borrows the background.
  EXPECT_NE(suiteGroupNameBgColor(), hlvBGColor());
}

}  // namespace
}  // namespace viewer::HLVColors
