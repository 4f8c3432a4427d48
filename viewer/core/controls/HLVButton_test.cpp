/*
 * Checks the three button classes by building each one as a scene would, then sending enter and
 * leave events or grabbing its picture. Most tests walk a table of tags, because the tag decides
 * font, title colour, hover effect and border. Stored colours are compared exactly, drawn ones
 * with a tolerance. The appearance and the shared shell services are global, so the fixture sets
 * the first before a test and resets both after it, and a button must be made after the appearance
 * it is meant to wake up in.
 */
#include "viewer/core/controls/HLVButton.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QTest>

#include <functional>

#include "platform/ui/Appearance.h"
#include "viewer/core/HLVShellServices.h"
#include "viewer/core/controls/HLVButtonExtensions.h"
#include "viewer/core/controls/HLVColors.h"

namespace viewer {
namespace {

// Shell services that report one fixed pane. A test changes the pane by installing a new instance,
// not by altering this one.
class FixedPane : public HLVShellServices {
 public:
  explicit FixedPane(HLVController pane) : pane_(pane) {}
  HLVController currentVisibleController() const override { return pane_; }

 private:
  HLVController pane_;
};

// Compares channel by channel and ignores alpha: with a tolerance of 10, (220, 220, 220) matches
// (230, 210, 220) but not (231, 220, 220).
bool near(QColor a, QColor b, int tolerance = 10) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

// Gives a missing colour a text of its own, so that "none" differs from every real colour and
// failures are readable. Alpha is part of the text and so of the comparison.
std::string str(const std::optional<QColor>& c) {
  return c ? c->name(QColor::HexArgb).toStdString() : "none";
}

// Delivers the event directly, so the hover code runs before the call returns and the real
// pointer's place does not matter.
void enter(QWidget* w) {
  QEnterEvent e(QPointF(5, 5), QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)));
  QApplication::sendEvent(w, &e);
}
void leave(QWidget* w) {
  QEvent e(QEvent::Leave);
  QApplication::sendEvent(w, &e);
}

// Starts each test in the light appearance. Clearing both globals afterwards keeps one test's dark
// mode or pane from reaching the next.
class HLVButtonTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::ui::Appearance::setDarkForTests(false); }
  void TearDown() override {
    platform::ui::Appearance::setDarkForTests(std::nullopt);
    HLVShellServices::setShared(nullptr);
  }
  void dark(bool on) { platform::ui::Appearance::setDarkForTests(on); }
  void pane(HLVController p) { HLVShellServices::setShared(std::make_shared<FixedPane>(p)); }

  // The order matters: tag and configured colours are set before awakeFromNib, because the
  // awakening depends on them. An empty `configure` is skipped, and nothing has been painted yet
  // when the button is returned.
  template <typename T>
  std::unique_ptr<T> make(int tag, std::function<void(T&)> configure = {}) {
    auto b = std::make_unique<T>();
    b->setTag(tag);
    b->setText(QStringLiteral("Title"));
    b->resize(120, 32);
    if (configure)
      configure(*b);
    b->awakeFromNib();
    return b;
  }
};

TEST_F(HLVButtonTest, FontAndAlignmentByClassAndTag) {
  struct Case {
    const char* cls;
    int tag;
    double points;
    Qt::Alignment horizontal;
  };
  // The same tag can mean different sizes: 111 gives 18 points in the plain and bordered classes
  // but 13 in the secondary one, where 777 gives 17.
  const std::vector<Case> cases = {
      {"button", 111, 18, Qt::AlignHCenter},    {"button", 0, 13, Qt::AlignHCenter},
      {"button", 705, 13, Qt::AlignLeft},       {"button", 706, 13, Qt::AlignLeft},
      {"button", 703, 13, Qt::AlignHCenter},    {"bordered", 111, 18, Qt::AlignHCenter},
      {"bordered", 304, 13, Qt::AlignHCenter},  {"secondary", 777, 17, Qt::AlignHCenter},
      {"secondary", 111, 13, Qt::AlignHCenter}, {"secondary", 0, 13, Qt::AlignHCenter},
  };
  for (const auto& c : cases) {
    std::unique_ptr<HLVButton> b;
    if (std::string(c.cls) == "button")
      b = make<HLVButton>(c.tag);
    else if (std::string(c.cls) == "bordered")
      b = make<HLVBorderedButton>(c.tag);
    else
      b = make<HLVSecondaryRoundedButton>(c.tag);
    EXPECT_EQ(b->getFont().pointSizeF(), c.points) << c.cls << " " << c.tag;
    // Setting the colour rebuilds the title, so the checks below see the font and alignment of the
    // rebuilt title and not just what getFont returns.
    b->setTitleColor(QColor(Qt::red));
    EXPECT_EQ(b->titleAttributes().font.pointSizeF(), c.points) << c.cls << " " << c.tag;
    // The mask drops the vertical flags, which the table does not list.
    EXPECT_EQ(b->titleAttributes().alignment & Qt::AlignHorizontal_Mask, c.horizontal)
        << c.cls << " " << c.tag;
  }
}

TEST_F(HLVButtonTest, NoTitleColourMeansAWhiteTitle) {
  auto b = make<HLVButton>(42);
  b->setTitleColor(std::nullopt);
  EXPECT_EQ(b->titleAttributes().color, QColor(Qt::white));
}

TEST_F(HLVButtonTest, AwakeningColoursTheTitleByTagInLightAndDark) {
  struct Case {
    int tag;
    bool dark;
    std::optional<QColor> before;
    std::optional<QColor> after;
  };
  const QColor link(10, 20, 200);
  // For tag 111 the awakening fills in a colour only in the light appearance and only when none
  // was set: `link` survives, and in the dark a missing colour stays missing. Tags 222 and 42 keep
  // what they had.
  const std::vector<Case> cases = {
      {111, false, std::nullopt, HLVColors::suiteTabTitleColor()},
      {111, false, link, link},
      {111, true, std::nullopt, std::nullopt},
      {111, true, link, link},
      {703, false, std::nullopt, HLVColors::suiteTabTitleColor()},
      {705, true, std::nullopt, std::nullopt},  // filled below with the dark colour
      {706, false, std::nullopt, HLVColors::suiteTabTitleColor()},
      {222, false, std::nullopt, std::nullopt},
      {42, false, link, link},
  };
  // Each row is copied because the one for 705 receives its expected colour inside the loop, once
  // the dark appearance is on. The table itself was built in the light one.
  for (auto c : cases) {
    dark(c.dark);
    if (c.tag == 705)
      c.after = HLVColors::suiteTabTitleColor();
    auto b = make<HLVButton>(c.tag, [&](HLVButton& button) {
      if (c.before)
        button.setTitleColor(c.before);
    });
    EXPECT_EQ(str(b->titleColor()), str(c.after)) << c.tag << (c.dark ? " dark" : " light");
  }
}

TEST_F(HLVButtonTest, HoverEffectsByTag) {
  struct Case {
    int tag;
    bool dark;
    std::string image;  // after entry, after exit
    std::string imageAfterExit;
    std::optional<QColor> backgroundIn, backgroundOut;
    // An empty title colour here means that the resting colour is expected, whereas an empty
    // background above means that there must be none.
    std::optional<QColor> titleIn, titleOut;
  };
  const QColor tab = HLVColors::suiteTabTitleColor();
  // Leaving does not necessarily restore the state before entry. Tag 111 ends in labelButtonColor
  // rather than the colour it woke up with, and 601 ends with the background (204, 74, 74).
  const std::vector<Case> cases = {
      {111,
       false,
       "",
       "",
       {},
       {},
       HLVColors::suiteTopViewStartColor(),
       HLVColors::labelButtonColor()},
      {222, false, "add_Computer_hover", "add_Computer", {}, {}, {}, {}},
      {501, false, "edit_group_hover", "edit_group", {}, {}, {}, {}},
      {601, false, "", "", QColor(162, 55, 55), QColor(204, 74, 74), {}, {}},
      {701, false, "settings_hover", "settings", {}, {}, {}, {}},
      {702, false, "help_hover", "help", {}, {}, {}, {}},
      {704, false, "dropdown_hover", "dropdown", {}, {}, {}, {}},
      {705, false, "", "", {}, {}, QColor(Qt::white), tab},
      {706, false, "", "", {}, {}, QColor(Qt::white), tab},
      {703, false, "", "", {}, {}, QColor(Qt::white), tab},
      {42, false, "", "", {}, {}, {}, {}},
  };
  // Tag 703 hovers only on some panes; preferences is one where it does.
  pane(HLVController::preferences);
  for (const auto& c : cases) {
    dark(c.dark);
    auto b = make<HLVButton>(c.tag);
    const auto restingTitle = b->titleColor();
    enter(b.get());
    EXPECT_EQ(b->imageName().toStdString(), c.image) << c.tag;
    EXPECT_EQ(str(b->layerBackgroundColor()), str(c.backgroundIn)) << c.tag;
    EXPECT_EQ(str(b->titleColor()), str(c.titleIn ? c.titleIn : restingTitle)) << c.tag;
    // The hand does not depend on a hover effect: tag 42 changes nothing else and still has it.
    EXPECT_TRUE(b->hasHandCursor()) << c.tag;
    leave(b.get());
    EXPECT_EQ(b->imageName().toStdString(), c.imageAfterExit) << c.tag;
    EXPECT_EQ(str(b->layerBackgroundColor()), str(c.backgroundOut)) << c.tag;
    EXPECT_EQ(str(b->titleColor()), str(c.titleOut ? c.titleOut : restingTitle)) << c.tag;
  }
}

// In the light the same tag changes its title on entry and again on exit; in the dark a colour
// that was set must survive both.
TEST_F(HLVButtonTest, Tag111KeepsItsTitleColourOnHoverInDark) {
  dark(true);
  auto b = make<HLVButton>(111, [](HLVButton& button) { button.setTitleColor(QColor(1, 2, 3)); });
  enter(b.get());
  EXPECT_EQ(str(b->titleColor()), str(QColor(1, 2, 3)));
  leave(b.get());
  EXPECT_EQ(str(b->titleColor()), str(QColor(1, 2, 3)));
}

TEST_F(HLVButtonTest, Tag703OnTheSignInOrHostListPaneHasNoHandAndNoHover) {
  for (HLVController p : {HLVController::login, HLVController::hostList}) {
    pane(p);
    auto b = make<HLVButton>(703);
    const auto resting = b->titleColor();
    EXPECT_FALSE(b->hasHandCursor());
    enter(b.get());
    EXPECT_EQ(str(b->titleColor()), str(resting));
    EXPECT_FALSE(b->hasHandCursor());
    // Checks the widget's real cursor besides the button's own flag, as the two could drift apart.
    EXPECT_NE(b->cursor().shape(), Qt::PointingHandCursor);
    // The pane changes: the next entry behaves like tag 705.
    pane(HLVController::unattendedLogin);
    // The same button is entered again with no exit between, so the new pane must be looked up on
    // entry and not remembered from the awakening.
    enter(b.get());
    EXPECT_TRUE(b->hasHandCursor());
    EXPECT_EQ(b->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(str(b->titleColor()), str(QColor(Qt::white)));
  }
}

TEST_F(HLVButtonTest, DisabledButtonIsDimmedWithoutHoverOrHand) {
  auto b = make<HLVButton>(222, [](HLVButton& button) { button.setImageNamed("add_Computer"); });
  EXPECT_FALSE(b->icon().isNull()) << "the images are in the program's resources";
  b->setEnabled(false);
  EXPECT_DOUBLE_EQ(b->alphaValue(), 0.4);
  EXPECT_FALSE(b->hasHandCursor());
  enter(b.get());
  // The image keeps its resting name; an enabled button of tag 222 would now show
  // add_Computer_hover.
  EXPECT_EQ(b->imageName(), QStringLiteral("add_Computer"));
  b->setEnabled(true);
  EXPECT_DOUBLE_EQ(b->alphaValue(), 1.0);
  // Enabling alone brings the hand back, without a further entry.
  EXPECT_TRUE(b->hasHandCursor());
  EXPECT_EQ(b->cursor().shape(), Qt::PointingHandCursor);

  // Dimmed drawing: the red of tag 601 at 40 %.
  auto red = make<HLVButton>(601);
  enter(red.get());
  QImage bright = red->grab().toImage();
  // Disabled while hovered, the button keeps the hover red, and the blend below starts from it.
  // With a window red of 240 it gives 0.4 * 162 + 0.6 * 240, cut to 208; the resting 204 would
  // give 225, outside the tolerance of 12.
  red->setEnabled(false);
  QImage dim = red->grab().toImage();
  // x 3 at half height lies near the left edge, away from the centred title, so only background is
  // sampled.
  EXPECT_TRUE(near(bright.pixelColor(3, 16), QColor(162, 55, 55)));
  const QColor bg = red->palette().color(QPalette::Window);
  const QColor blend(int(0.4 * 162 + 0.6 * bg.red()), int(0.4 * 55 + 0.6 * bg.green()),
                     int(0.4 * 55 + 0.6 * bg.blue()));
  EXPECT_TRUE(near(dim.pixelColor(3, 16), blend, 12)) << dim.pixelColor(3, 16).name().toStdString();
}

TEST_F(HLVButtonTest, AlignmentInsetsTakeThePaddingsCrosswise) {
  HLVButton b;
  // The two paddings differ so that a swap of the axes shows. Negative insets reach outwards: 4
  // goes to top and bottom, 2 to left and right.
  b.setHorizontalPadding(4);
  b.setVerticalPadding(2);
  const QMarginsF m = b.alignmentRectInsets();
  EXPECT_EQ(m.top(), -4);
  EXPECT_EQ(m.bottom(), -4);
  EXPECT_EQ(m.left(), -2);
  EXPECT_EQ(m.right(), -2);
}

TEST_F(HLVButtonTest, SecondaryButtonIsGreyAndHoversInItsOwnColour) {
  // Tag 777 changes the font of this class but must leave its colours alone.
  for (int tag : {0, 777}) {
    auto b = make<HLVSecondaryRoundedButton>(tag);
    EXPECT_EQ(str(b->titleColor()), str(QColor(Qt::black)));
    EXPECT_EQ(b->layerCornerRadius(), 4);
    // x 60 is the middle of the 120 wide button and y 3 lies close to its top, above the title.
    EXPECT_TRUE(near(b->grab().toImage().pixelColor(60, 3), QColor(220, 220, 220)));
    enter(b.get());
    EXPECT_TRUE(
        near(b->grab().toImage().pixelColor(60, 3), HLVColors::hlvSecondaryButtonHoverColor()));
    EXPECT_TRUE(b->imageName().isEmpty()) << "the base hover does not run";
    leave(b.get());
    EXPECT_TRUE(near(b->grab().toImage().pixelColor(60, 3), QColor(220, 220, 220)));
    b->setEnabled(false);
    // Entering a disabled button must leave the resting grey in place.
    enter(b.get());
    EXPECT_EQ(str(b->layerBackgroundColor()), str(QColor(220, 220, 220)));
  }
}

TEST_F(HLVButtonTest, BorderedButtonBorderInLightAndDark) {
  const QColor green(0, 200, 0);
  auto configure = [&](HLVBorderedButton& b) {
    b.btnBorderWidth = 2;
    b.btnBorderColor = green;
    b.customBackgroundColor = QColor(255, 255, 255);
    b.hoverBackgroundColor = QColor(230, 230, 250);
    b.customTextColor = QColor(0, 0, 0);
  };
  struct Case {
    int tag;
    bool dark;
    bool border;
  };
  const std::vector<Case> cases = {
      {302, false, true}, {302, true, false}, {404, true, true},  {303, true, true},
      {851, true, true},  {304, true, false}, {404, false, true},
  };
  for (const auto& c : cases) {
    dark(c.dark);
    auto b = make<HLVBorderedButton>(c.tag, configure);
    QImage first = b->grab().toImage();
    EXPECT_EQ(b->hasBorderLayer(), c.border) << c.tag << (c.dark ? " dark" : " light");
    // Row 0 lies within the border, which is 2 wide. The tolerance of 40 allows for blending, yet
    // the white background is 255 away from the green in red and blue.
    EXPECT_EQ(near(first.pixelColor(60, 0), green, 40), c.border) << c.tag;
    // This flag follows the appearance alone. Tag 404 in the dark still has its border widget
    // while isBordered is false.
    EXPECT_EQ(b->isBordered(), !c.dark);
    // A second paint still shows one border, not two.
    QImage second = b->grab().toImage();
    // The pictures must match pixel for pixel, so a paint may not add to what an earlier one left.
    EXPECT_EQ(first, second) << c.tag;
  }
}

// The border is the button's lowest decoration; the dark appearance takes it off with
// removeBorder and leaves what was stacked over it.
TEST_F(HLVButtonTest, BorderedButtonDropsItsBorderDecorationInDark) {
  auto configure = [](HLVBorderedButton& b) {
    b.btnBorderWidth = 2;
    b.btnBorderColor = QColor(0, 200, 0);
  };
  auto b = make<HLVBorderedButton>(302, configure);
  // The border is there straight after awakening, before any paint.
  QWidget* border = b->borderLayer();
  ASSERT_NE(border, nullptr);
  auto* badge = new QWidget;
  // The badge now belongs to the button and lies above the border.
  addSublayer(b.get(), badge);
  EXPECT_EQ(sublayers(b.get()), (std::vector<QWidget*>{border, badge}));
  EXPECT_EQ(border->geometry(), b->rect());
  dark(true);
  // grab paints the button, and by the end of that paint the border must fit the new appearance.
  // From here `border` points to a deleted widget, so later checks ask borderLayer again.
  b->grab();
  EXPECT_FALSE(b->hasBorderLayer());
  EXPECT_EQ(sublayers(b.get()), (std::vector<QWidget*>{badge}));
  // Back in the light, one border again, under the badge.
  dark(false);
  b->grab();
  b->grab();
  ASSERT_TRUE(b->hasBorderLayer());
  // The new border is made after the badge but must come first in the list, since removeBorder
  // takes off the first decoration and would otherwise delete the badge.
  EXPECT_EQ(sublayers(b.get()), (std::vector<QWidget*>{b->borderLayer(), badge}));
  // A button of a tag that keeps it in the dark keeps it.
  auto kept = make<HLVBorderedButton>(404, configure);
  // The button was made in the light, so this covers a border that is kept through the change, not
  // one made in the dark.
  dark(true);
  kept->grab();
  EXPECT_TRUE(kept->hasBorderLayer());
}

TEST_F(HLVButtonTest, BorderedButtonHoverAndExitColoursByTag) {
  const QColor custom(250, 250, 240), hover(200, 220, 255);
  auto configure = [&](HLVBorderedButton& b) {
    b.customBackgroundColor = custom;
    b.hoverBackgroundColor = hover;
  };
  struct Case {
    int tag;
    QColor afterExit;
  };
  // Only 304 and 404 return to their custom colour on exit. The others take a shared colour by
  // tag, so the colour after a hover can differ from the one after awakening.
  const std::vector<Case> cases = {
      {303, HLVColors::hlvBGColor()},
      {851, HLVColors::hlvBGColor()},
      {304, custom},
      {404, custom},
      {302, HLVColors::suiteConnectButtonBGColor()},
  };
  for (const auto& c : cases) {
    auto b = make<HLVBorderedButton>(c.tag, configure);
    EXPECT_EQ(str(b->layerBackgroundColor()), str(custom));
    enter(b.get());
    EXPECT_EQ(str(b->layerBackgroundColor()), str(hover)) << c.tag;
    // A repaint while hovered (a press) keeps the hover colour.
    QTest::mousePress(b.get(), Qt::LeftButton);
    EXPECT_TRUE(near(b->grab().toImage().pixelColor(60, 16), hover)) << c.tag;
    QTest::mouseRelease(b.get(), Qt::LeftButton);
    leave(b.get());
    EXPECT_EQ(str(b->layerBackgroundColor()), str(c.afterExit)) << c.tag;
  }
  // Disabled: entry shows the resting colour.
  auto disabled = make<HLVBorderedButton>(302, configure);
  // Disabled after awakening and before the first entry, so no earlier hover can have changed the
  // background.
  disabled->setEnabled(false);
  enter(disabled.get());
  EXPECT_EQ(str(disabled->layerBackgroundColor()), str(custom));
  // Dark: hover changes nothing.
  dark(true);
  // Made after the switch to dark, so it wakes up in that appearance as well as being hovered in
  // it.
  auto darkButton = make<HLVBorderedButton>(302, configure);
  enter(darkButton.get());
  leave(darkButton.get());
  EXPECT_EQ(str(darkButton->layerBackgroundColor()), str(custom));
}

TEST_F(HLVButtonTest, BorderedButtonWithoutATextColourShowsAWhiteTitle) {
  auto b = make<HLVBorderedButton>(
      302, [](HLVBorderedButton& button) { button.customBackgroundColor = QColor(0, 0, 0); });
  b->setText(QStringLiteral("MMMMMMMMMM"));
  // The unset colour stays unset in titleColor, while the drawn title falls back to white. Both
  // are checked because callers can read either.
  EXPECT_EQ(str(b->titleColor()), "none");
  EXPECT_EQ(b->titleAttributes().color, QColor(Qt::white));
  const QImage image = b->grab().toImage();
  bool white = false;
  for (int x = 0; x < image.width() && !white; ++x)
    for (int y = 0; y < image.height() && !white; ++y)
      white = near(image.pixelColor(x, y), Qt::white, 60);
  EXPECT_TRUE(white);
}

TEST_F(HLVButtonTest, AnyTitleIsDrawn) {
  // Covers a very long title, markup and ampersands, right-to-left text, surrogates in the wrong
  // order, stacked combining marks and an empty title. The image name matches no resource, so the
  // missing icon is tried with each of them.
  const std::vector<QString> titles = {QString(50000, QChar('x')),
                                       QStringLiteral("<b>bold</b> & &amp;"),
                                       QStringLiteral("\u05E9\u05DC\u05D5\u05DD"),
                                       QString(QChar(0xDC00)) + QChar(0xD800),
                                       QStringLiteral("a\u0301\u0301\u0301"),
                                       QString()};
  for (const QString& title : titles) {
    auto b = make<HLVButton>(705);
    b->setText(title);
    b->setImageNamed(QStringLiteral("no_such_image"));
    // Nothing about the picture is checked; the test passes if every paint returns.
    b->grab();
  }
  SUCCEED();
}

}  // namespace
}  // namespace viewer
