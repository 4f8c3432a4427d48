/*
 * Checks that labels and tool tips show outside text literally, and that doing so never opens a
 * file the text refers to. Each sample goes through a new label, a reused label and a tool tip; a
 * watched named pipe reveals whether an image reference was followed.
 */
#include "platform/ui/OutsideText.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTextDocument>
#include <QToolTip>

#include "tests/support/FifoWatch.h"

namespace platform::ui {
namespace {

// What a tool tip string shows, read the way QToolTip reads it.
QString shownToolTip(const QString& tip) {
  // Text that Qt does not take for rich text is shown unchanged; otherwise the rendered document's
  // plain text is what a person sees.
  if (!Qt::mightBeRichText(tip))
    return tip;
  QTextDocument doc;
  doc.setHtml(tip);
  return doc.toPlainText();
}

TEST(OutsideTextTest, LabelsAndToolTipsShowTheTextAsWritten) {
  halvane::test::FifoWatch watch;
  ASSERT_TRUE(watch.made());
  const QString fifo = QString::fromStdString(watch.path());
  const QString names[] = {
      "<b>x</b>",
      "<img src=\"" + fifo + "\">",
      "<img src=\"file://" + fifo + "\">",
      "a & b <i>c",
      "two\nlines",
      "plain name",
  };
  for (const QString& name : names) {
    SCOPED_TRACE(name.toStdString());
    QLabel* made = plainLabel(name);
    QLabel reused;
    // Starts with markup, so that a label which has already held rich text is covered too.
    reused.setText("<b>old</b>");
    setPlainText(&reused, name);
    QWidget tipped;
    setPlainToolTip(&tipped, name);
    for (QLabel* label : {made, &reused}) {
      label->adjustSize();  // lays the text out, as showing it would
      EXPECT_EQ(label->text(), name);
      EXPECT_EQ(label->textFormat(), Qt::PlainText);
    }
    EXPECT_EQ(shownToolTip(tipped.toolTip()), name);
    EXPECT_EQ(shownToolTip(plainToolTip(name)), name);
    // Made without a parent, so nothing else deletes it.
    delete made;
    EXPECT_FALSE(watch.opened());
  }
  EXPECT_TRUE(plainToolTip({}).isEmpty());
}

}  // namespace
}  // namespace platform::ui
