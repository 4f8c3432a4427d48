/*
 * Checks both buttons mostly by what they paint: a button is built as a scene would load it, sent
 * enter and leave events, and grabbed into an image whose pixels are compared with the expected
 * colours. Where painting would blur the answer, the tests read the layer colour or title
 * attributes instead. The appearance is process-wide, so the fixture starts each rounded-button
 * test in light and clears the override afterwards.
 */
#include "viewer/core/controls/HLVRoundedButton.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QTest>
#include <memory>

#include "platform/ui/Appearance.h"

namespace viewer {
namespace {

class HLVRoundedButtonTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::ui::Appearance::setDarkForTests(false); }
  void TearDown() override { platform::ui::Appearance::setDarkForTests(std::nullopt); }

  // Tag and text colour have to be set before awakeFromNib(), which picks the first background and
  // title colour from them. The text colour goes through the property by name, so the Q_PROPERTY
  // declaration is tested too.
  static std::unique_ptr<HLVRoundedButton> make(int tag, QColor textColor = QColor()) {
    auto button = std::make_unique<HLVRoundedButton>();
    button->setTag(tag);
    if (textColor.isValid()) {
      button->setProperty("customTextColor", textColor);
    }
    button->resize(120, 40);
    button->awakeFromNib();
    return button;
  }
  // The background as painted, away from the title and the rounded corners.
  static QColor background(QWidget& button) {
    // grab() runs paintEvent() even for a button that was never shown.
    return button.grab().toImage().pixelColor(8, button.height() / 2);
  }
  static void enter(QWidget& w) {
    QEnterEvent e(QPointF(10, 10), QPointF(10, 10), w.mapToGlobal(QPointF(10, 10)));
    QApplication::sendEvent(&w, &e);
  }
  static void leave(QWidget& w) {
    QEvent e(QEvent::Leave);
    QApplication::sendEvent(&w, &e);
  }
};

// Tag 351 keeps its reds in both appearances, while other tags follow the palette.
TEST_F(HLVRoundedButtonTest, RestingAndHoverColoursByTagAndAppearance) {
  struct Case {
    int tag;
    bool dark;
    QColor resting;
    QColor hover;
  } cases[] = {
      {351, false, QColor(214, 43, 49), QColor(220, 50, 56)},
      {351, true, QColor(214, 43, 49), QColor(220, 50, 56)},
      {0, false, QColor(18, 111, 147), QColor(23, 126, 165)},
      {401, false, QColor(18, 111, 147), QColor(23, 126, 165)},
      {0, true, QColor(21, 94, 209), QColor(21, 94, 209)},
  };
  for (const Case& c : cases) {
    platform::ui::Appearance::setDarkForTests(c.dark);
    auto button = make(c.tag);
    EXPECT_EQ(background(*button), c.resting) << c.tag << (c.dark ? " dark" : " light");
    enter(*button);
    // In dark appearance the palette's resting and hover colours are equal, so only this flag
    // shows that the entry was noticed.
    EXPECT_TRUE(button->isHovered());
    EXPECT_EQ(background(*button), c.hover) << c.tag;
    leave(*button);
    EXPECT_EQ(background(*button), c.resting) << c.tag;
  }
}

TEST_F(HLVRoundedButtonTest, RepaintsAndPressesKeepTheHoverColour) {
  auto button = make(351);
  button->show();
  enter(*button);
  EXPECT_EQ(background(*button), QColor(220, 50, 56));
  QTest::mousePress(button.get(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
  EXPECT_EQ(background(*button), QColor(220, 50, 56)) << "pressed";
  QTest::mouseRelease(button.get(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
  button->repaint();
  EXPECT_EQ(background(*button), QColor(220, 50, 56)) << "repainted";
  leave(*button);
  EXPECT_EQ(background(*button), QColor(214, 43, 49));
}

TEST_F(HLVRoundedButtonTest, AppearanceSwitchShowsAtTheNextPaint) {
  auto button = make(0);
  EXPECT_EQ(background(*button), QColor(18, 111, 147));
  // No pointer event or reload follows the switch, so the new colour can only come from the paint
  // itself.
  platform::ui::Appearance::setDarkForTests(true);
  EXPECT_EQ(background(*button), QColor(21, 94, 209));
}

TEST_F(HLVRoundedButtonTest, DisabledButtonIgnoresEntryButStillRestsOnExit) {
  auto button = make(351);
  button->setEnabled(false);
  enter(*button);
  EXPECT_FALSE(button->isHovered());
  // Reads the layer colour rather than a pixel, so the alpha of 0.4 on a disabled button plays no
  // part.
  EXPECT_EQ(button->layerBackgroundColor(), QColor(214, 43, 49));
  EXPECT_EQ(button->alphaValue(), 0.4);
  EXPECT_FALSE(button->hasHandCursor());

  button->setEnabled(true);
  enter(*button);
  EXPECT_EQ(button->layerBackgroundColor(), QColor(220, 50, 56));
  // Disabled while hovered: the exit still has to clear the flag and bring back the resting
  // colour.
  button->setEnabled(false);
  leave(*button);
  EXPECT_EQ(button->layerBackgroundColor(), QColor(214, 43, 49));
  EXPECT_FALSE(button->isHovered());
}

TEST_F(HLVRoundedButtonTest, TitleColourIsTheCustomOneOrTheBasesWhite) {
  auto unset = make(0);
  unset->setText(QStringLiteral("Save"));
  ASSERT_TRUE(unset->titleColor().has_value() == false);
  EXPECT_EQ(unset->titleAttributes().color, QColor(Qt::white)) << "never invisible";
  // Painting applies the title colour again, so an unset colour has to stay the base's white after
  // a paint as well.
  unset->grab();
  EXPECT_EQ(unset->titleAttributes().color, QColor(Qt::white));

  auto custom = make(0, QColor(10, 20, 30));
  EXPECT_EQ(custom->titleColor(), QColor(10, 20, 30));
  enter(*custom);
  custom->grab();
  EXPECT_EQ(custom->titleAttributes().color, QColor(10, 20, 30));
}

// The listed tags get 13 points and the others tried here 17, among them the red tag 351 and 404,
// which directly follows the 401 to 403 group.
TEST_F(HLVRoundedButtonTest, TitleFontSizeByTag) {
  for (int tag : {112, 301, 401, 402, 403, 551, 651, 852}) {
    EXPECT_EQ(make(tag)->titleAttributes().font.pointSizeF(), 13) << tag;
  }
  for (int tag : {0, 351, 404, 777}) {
    EXPECT_EQ(make(tag)->titleAttributes().font.pointSizeF(), 17) << tag;
  }
}

// The titles include markup, 5000 wide letters, a lone surrogate and stacked combining marks. Each
// has to paint and come back from text() unchanged.
TEST_F(HLVRoundedButtonTest, AnyTitleIsDrawnWithoutCrashOrMarkup) {
  for (const QString& title :
       {QStringLiteral("<b>Save</b> & go"), QString(5000, QChar(u'W')),
        QString::fromUtf8("\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"), QString(QChar(0xD800)),
        QString::fromUtf8("e\xCC\x81\xCC\x81\xCC\x81")}) {
    auto button = make(0);
    button->setText(title);
    EXPECT_FALSE(button->grab().isNull());
    EXPECT_EQ(button->text(), title);
  }
}

TEST(HLVInstantAccessCustomButtonTest, FillsTheTabShapeOverItsDrawing) {
  HLVInstantAccessCustomButton button;
  button.resize(200, 100);
  button.awakeFromNib();
  const QImage image = button.grab().toImage();
  const QColor fill = HLVInstantAccessCustomButton::fillColor();
  // k = 17: the tab reaches x = 117 at y = 50, between y = 33 and y = 67.
  struct Sample {
    int x, y;
    bool filled;
  } samples[] = {
      {5, 5, true},     {95, 5, true},    {5, 95, true},    {50, 50, true},   {110, 50, true},
      {103, 40, true},  {150, 99, true},  {198, 99, true},  {105, 5, false},  {150, 50, false},
      {120, 50, false}, {103, 25, false}, {150, 97, false}, {190, 10, false},
  };
  // The samples sit close to the edges. At y = 40 the tab's slope has reached x = 107, so x = 103
  // is filled; at y = 25 the tab has not begun and the fill stops at 100. The bottom strip covers
  // y = 99 but not 97.
  for (const Sample& s : samples) {
    EXPECT_EQ(image.pixelColor(s.x, s.y) == fill, s.filled) << s.x << "," << s.y;
  }
}

TEST(HLVInstantAccessCustomButtonTest, PathFollowsTheBounds) {
  const QPainterPath path = HLVInstantAccessCustomButton::tabPath(QRectF(0, 0, 100, 50));
  EXPECT_TRUE(path.contains(QPointF(10, 25)));
  EXPECT_TRUE(path.contains(QPointF(55, 25)));  // k = 8.5
  // The tip is at 50 + 8.5 = 58.5, so x = 55 is inside and 60 is not.
  EXPECT_FALSE(path.contains(QPointF(60, 25)));
  EXPECT_FALSE(path.contains(QPointF(75, 10)));
  // The strip runs to the far lower corner, so the bounding box is the whole rectangle although
  // most of the right half is empty.
  EXPECT_EQ(path.boundingRect(), QRectF(0, 0, 100, 50));
}

}  // namespace
}  // namespace viewer
