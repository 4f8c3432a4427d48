#include "platform/ui/OutsideText.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTextDocument>
#include <QToolTip>

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace platform::ui {
namespace {

// What a tool tip string shows, read the way QToolTip reads it.
QString shownToolTip(const QString& tip) {
  if (!Qt::mightBeRichText(tip))
    return tip;
  QTextDocument doc;
  doc.setHtml(tip);
  return doc.toPlainText();
}

class OutsideTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/outsidetextXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fifo_ = dir_ + "/pipe";
    ASSERT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
  }
  void TearDown() override {
    unlink(fifo_.c_str());
    rmdir(dir_.c_str());
  }
  // True when somebody opened the FIFO for reading: a writer's non-blocking open succeeds
  // only while a reader has it open, so a reader that came and went is caught by the label
  // still holding it, and a reader blocked on it would have hung the test before this.
  bool fifoHasReader() const {
    int fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
    return false;
  }
  std::string dir_;
  std::string fifo_;
};

TEST_F(OutsideTextTest, LabelsAndToolTipsShowTheTextAsWritten) {
  const QString fifo = QString::fromStdString(fifo_);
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
    delete made;
    EXPECT_FALSE(fifoHasReader());
  }
  EXPECT_TRUE(plainToolTip({}).isEmpty());
}

}  // namespace
}  // namespace platform::ui
