/*
 * Drives the text field, search field, gradient view and host menu row as live widgets and checks
 * what they paint, show and report. Painting is forced with grab(), which matters twice: some
 * state is brought up to date only by a paint, and the resulting image is what the colour checks
 * sample. Tool tips, keys and clicks are sent straight to the widgets, so results can be checked
 * right after the call. Only the menu test waits for a window to appear.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QHelpEvent>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>
#include <QWidgetAction>

#include "viewer/core/controls/HLVGradientView.h"
#include "viewer/core/controls/HLVHostMenuItemView.h"
#include "viewer/core/controls/HLVSearchField.h"
#include "viewer/core/controls/HLVTextField.h"

namespace viewer {
namespace {

// Compares channel by channel with the limit included, so white at the default 12 matches 243 to
// 255 in each channel. Alpha is not looked at.
bool near(QColor a, QColor b, int tolerance = 12) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

// Whether any pixel of the image is close to the colour.
bool hasPixelNear(const QImage& image, QColor color, int tolerance = 40) {
  // Walks the image by its own size, which may differ from the widget's on a scaled display. The
  // default tolerance is wide because the edges of letters are blended with the background.
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (near(image.pixelColor(x, y), color, tolerance))
        return true;
  return false;
}

// Delivers the request directly instead of waiting for the pointer to rest; sendEvent() returns
// after the widget has handled it, so QToolTip can be asked at once.
void askForToolTip(QWidget* w) {
  QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), w->mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(w, &help);
}

// ---- HLVTextField -----------------------------------------------------------------------

TEST(HLVTextFieldTest, CustomColourTakesEffectAtOnceAndSurvivesPaletteChanges) {
  HLVTextField field;
  EXPECT_EQ(field.customTextColor(), QColor(Qt::black));
  field.resize(200, 30);
  // Broad letters, so that some pixels carry the text colour almost unmixed.
  field.setText(QStringLiteral("MMMMMMMM"));
  field.setCustomTextColor(QColor(220, 0, 0));
  EXPECT_EQ(field.palette().color(QPalette::Text), QColor(220, 0, 0));
  EXPECT_TRUE(hasPixelNear(field.grab().toImage(), QColor(220, 0, 0)));
  // Someone resets the palette (an appearance switch): the next paint restores the colour.
  field.setPalette(QPalette(Qt::white));
  // The picture is thrown away; the grab is here for its paint, which puts the colour back into
  // the palette.
  field.grab();
  EXPECT_EQ(field.palette().color(QPalette::Text), QColor(220, 0, 0));
}

TEST(HLVTextFieldTest, ExpansionToolTipShowsTheWholeTextOnlyWhenCutAndAsWritten) {
  HLVTextField field;
  // Too narrow for the long name, so the text is cut from the start.
  field.resize(80, 30);
  field.show();
  const QString longName = QStringLiteral("<b>Lab</b> & build machine number 42, second floor");
  field.setText(longName);
  // The text is already cut here, so the missing tool tip is due to the absent awakeFromNib()
  // alone.
  askForToolTip(&field);
  EXPECT_FALSE(QToolTip::isVisible()) << "off until awakened";

  field.awakeFromNib();
  EXPECT_TRUE(field.allowsExpansionToolTips());
  EXPECT_TRUE(field.isTextTruncated());
  askForToolTip(&field);
  ASSERT_TRUE(QToolTip::isVisible());
  // Escaped: the tool tip shows the markup as characters.
  EXPECT_TRUE(QToolTip::text().contains(QStringLiteral("&lt;b&gt;Lab&lt;/b&gt; &amp; build")));
  QToolTip::hideText();

  field.setText(QStringLiteral("ok"));
  EXPECT_FALSE(field.isTextTruncated());
  EXPECT_TRUE(field.expansionToolTipText().isEmpty());
  // The long text is put back first, so the empty result below comes from the password mode and
  // not from a text that fits.
  field.setText(longName);
  field.setEchoMode(QLineEdit::Password);
  EXPECT_TRUE(field.expansionToolTipText().isEmpty()) << "a hidden text is never shown";
}

TEST(HLVTextFieldTest, AnyTextIsDrawnAndMeasured) {
  // The two halves of a surrogate pair with a letter between them, so neither half forms a
  // character.
  const QString loneSurrogate = QString(QChar(0xD800)) + QStringLiteral("x") + QChar(0xDC00);
  // Very long, right-to-left, stacked marks, joined emoji, broken surrogates, bytes that are not
  // UTF-8, and a null text.
  const std::vector<QString> texts = {
      QString(20000, QChar('W')),
      QStringLiteral("\u05E9\u05DC\u05D5\u05DD \u0645\u0631\u062D\u0628\u0627 abc"),
      QStringLiteral("e\u0301\u0301\u0301\u0301 a\u0308\u0323"),
      QStringLiteral("\U0001F469\u200D\U0001F4BB \U0001F1EF\U0001F1F5"),
      loneSurrogate,
      QString::fromUtf8("\xed\xa0\x80 \xff broken"),
      QString(),
  };
  HLVTextField field;
  field.resize(60, 30);
  field.awakeFromNib();
  field.show();
  for (const QString& text : texts) {
    field.setText(text);
    field.grab();
    // The answer is not used; what counts is that measuring such a text comes to an end.
    field.isTextTruncated();
    askForToolTip(&field);
    QToolTip::hideText();
  }
  // Nothing is compared in this test: it passes when each text has been set, painted, measured and
  // asked for its tool tip.
  SUCCEED();
}

// ---- HLVSearchField ---------------------------------------------------------------------

class RecordingSearchDelegate : public QObject, public HLVSearchDelegate {
 public:
  // Keeps the whole text at each call, so a test can check both the number of notices and their
  // order.
  void textDidChange(HLVSearchField* field) override { seen.push_back(field->text()); }
  std::vector<QString> seen;
};

TEST(HLVSearchFieldTest, EveryChangeReachesTheDelegate) {
  HLVSearchField field;
  RecordingSearchDelegate delegate;
  field.setSearchDelegate(&delegate);
  QTest::keyClicks(&field, QStringLiteral("ab"));
  QTest::keyClick(&field, Qt::Key_Backspace);
  field.clear();
  // Two keys, a backspace and clear() make four notices; clearing from code counts as a change
  // just like typing.
  EXPECT_EQ(delegate.seen, (std::vector<QString>{"a", "ab", "a", ""}));
}

TEST(HLVSearchFieldTest, WithoutADelegateTypingIsIgnored) {
  HLVSearchField field;
  QTest::keyClicks(&field, QStringLiteral("abc"));
  EXPECT_EQ(field.text(), QStringLiteral("abc"));

  // Held by a pointer so that it can be destroyed while the field lives on.
  auto delegate = std::make_unique<RecordingSearchDelegate>();
  field.setSearchDelegate(delegate.get());
  QTest::keyClicks(&field, QStringLiteral("d"));
  // Only the "d" is reported; the letters typed before the delegate was set are not delivered
  // later.
  EXPECT_EQ(delegate->seen.size(), 1u);
  delegate.reset();  // the pane went away first
  // The field must notice the destruction by itself, as nobody calls setSearchDelegate(nullptr);
  // the key typed next would otherwise reach a dead object.
  EXPECT_EQ(field.searchDelegate(), nullptr);
  QTest::keyClicks(&field, QStringLiteral("e"));
  EXPECT_EQ(field.text(), QStringLiteral("abcde"));
}

// ---- HLVGradientView --------------------------------------------------------------------

TEST(HLVGradientViewTest, TopColourLiesAtTheBottomEdge) {
  QWidget parent;
  parent.resize(100, 100);
  // The parent paints itself white, so a clear view on top of it shows as white.
  parent.setAutoFillBackground(true);
  parent.setPalette(QPalette(QColor(255, 255, 255)));
  auto* view = new HLVGradientView(&parent);
  view->setGeometry(0, 0, 100, 100);
  // Both clear (the default): nothing visible.
  QImage image = parent.grab().toImage();
  EXPECT_TRUE(near(image.pixelColor(50, 2), Qt::white));
  EXPECT_TRUE(near(image.pixelColor(50, 97), Qt::white));

  view->setTopColor(QColor(255, 0, 0));
  view->setBottomColor(QColor(0, 0, 255));
  image = parent.grab().toImage();
  EXPECT_TRUE(near(image.pixelColor(50, 98), QColor(255, 0, 0))) << "bottom edge";
  EXPECT_TRUE(near(image.pixelColor(50, 1), QColor(0, 0, 255))) << "top edge";
  // Halfway down both colours must be clearly present, which a hard edge between red and blue
  // would not give. The bound of 80 leaves room around an even mix of about 127.
  const QColor middle = image.pixelColor(50, 50);
  EXPECT_GT(middle.red(), 80);
  EXPECT_GT(middle.blue(), 80);
}

// ---- HLVHostMenuItemView ----------------------------------------------------------------

QColor highlight() {
  // Read at each call from the active group, to compare with the colour painted behind a
  // highlighted row.
  return QApplication::palette().color(QPalette::Active, QPalette::Highlight);
}

TEST(HLVHostMenuItemViewTest, OutsideAMenuNeverHighlightedAndAClickDoesNothing) {
  HLVHostMenuItemView view;
  auto* label = new QLabel(QStringLiteral("<i>host</i>"), &view);
  view.setTitleLabel(label);
  view.resize(150, 24);
  view.show();
  view.grab();
  EXPECT_EQ(view.enclosingMenuItem(), nullptr);
  EXPECT_FALSE(view.isHighlighted());
  EXPECT_FALSE(view.effectView()->isVisible());
  // The label was given markup as its text; plain format makes a host name such as "<i>host</i>"
  // appear as written.
  EXPECT_EQ(label->textFormat(), Qt::PlainText);
  QTest::mouseClick(&view, Qt::LeftButton);
  EXPECT_FALSE(view.effectView()->isVisible());
}

TEST(HLVHostMenuItemViewTest, HighlightFollowsTheActiveItemAndAClickPerformsIt) {
  QMenu menu;
  QAction* plain = menu.addAction(QStringLiteral("Other"));
  auto* item = new QWidgetAction(&menu);
  auto* view = new HLVHostMenuItemView;
  view->setTitleLabel(new QLabel(QStringLiteral("Host A"), view));
  view->setMinimumSize(150, 24);
  // Set before the action is added, because a menu asks a widget action for its widget at that
  // moment. The action takes ownership of the view and is itself a child of the menu.
  item->setDefaultWidget(view);
  menu.addAction(item);
  QSignalSpy triggered(item, &QAction::triggered);
  QSignalSpy menuTriggered(&menu, &QMenu::triggered);
  // popup() returns at once, where exec() would block the test until the menu closes.
  menu.popup(QPoint(10, 10));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
  ASSERT_EQ(view->enclosingMenuItem(), item);

  // Moves the menu's highlight without a pointer; the grab that follows lets the view paint itself
  // in the new state.
  menu.setActiveAction(item);
  QImage image = view->grab().toImage();
  EXPECT_TRUE(view->isHighlighted());
  EXPECT_TRUE(view->effectView()->isVisible());
  // Sampled three pixels from the right edge at half height, to hit the background rather than the
  // title.
  EXPECT_TRUE(near(image.pixelColor(image.width() - 3, image.height() / 2), highlight()));

  menu.setActiveAction(plain);
  image = view->grab().toImage();
  EXPECT_FALSE(view->isHighlighted());
  EXPECT_FALSE(view->effectView()->isVisible());

  // "Other" was made the active item just before, yet the click must perform the view's own item.
  QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, QPoint(20, 10));
  EXPECT_EQ(triggered.count(), 1);
  // Fatal on a miss, because front() on an empty list in the next check would be undefined.
  ASSERT_EQ(menuTriggered.count(), 1);
  EXPECT_EQ(menuTriggered.front().front().value<QAction*>(), item);
  EXPECT_FALSE(menu.isVisible());
}

}  // namespace
}  // namespace viewer
