// The whiteboard window through the session menu's command: the JSON each change sends
// (compared as parsed members), the window's place and size, and its saved picture.
#include <QButtonGroup>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QTextDocument>
#include <QToolButton>
#include <filesystem>

#include "session/engine/state/HLVSessionWindow.h"
#include "session/features/chat/CollabTestSupport.h"
#include "session/features/toolbar/HLVSessionButtons.h"
#include "session/features/toolbar/HLVSessionImages.h"
#include "session/features/HLVWebLaunchProgressWindow.h"
#include "session/features/whiteboard/HLVViewerWhiteBoardWindow.h"
#include "tests/support/FifoWatch.h"

namespace session::test {
namespace {

using nlohmann::json;

// The text a tool tip shows (tool tips render what looks like markup).
std::string shownToolTip(const QString& tip) {
  QTextDocument document;
  if (Qt::mightBeRichText(tip))
    document.setHtml(tip);
  else
    document.setPlainText(tip);
  return document.toPlainText().toStdString();
}

class WhiteboardTest : public CollabTest {
 protected:
  // The whiteboard messages sent since the last call, parsed.
  std::vector<json> sentMessages() {
    const Bytes bytes = take();
    std::vector<json> out;
    std::size_t at = 0;
    while (at + 5 <= bytes.size()) {
      EXPECT_EQ(bytes[at], 0x81);
      const std::size_t n = (std::size_t(bytes[at + 1]) << 24) | (std::size_t(bytes[at + 2]) << 16) |
                            (std::size_t(bytes[at + 3]) << 8) | bytes[at + 4];
      out.push_back(json::parse(bytes.begin() + static_cast<std::ptrdiff_t>(at + 5),
                                bytes.begin() + static_cast<std::ptrdiff_t>(at + 5 + n)));
      at += 5 + n;
    }
    EXPECT_EQ(at, bytes.size());
    return out;
  }
  HLVViewerWhiteBoardWindow& open() {
    commands->perform("whiteBoard:");
    EXPECT_TRUE(part().whiteboard());
    return *part().whiteboard();
  }

  const json off = {{"state", "0"}, {"tool", "1"}};
  const json cursor = {{"state", "1"}, {"tool", "1"}};
};

TEST_F(WhiteboardTest, EveryChangeSendsTheWholeState) {
  start("2", "7.6.25");
  ASSERT_TRUE(commands->validateAction("whiteBoard:"));
  HLVViewerWhiteBoardWindow& w = open();
  // Made off, then the pointer chosen, then off again.
  EXPECT_EQ(sentMessages(), (std::vector<json>{off, cursor, off}));
  EXPECT_EQ(w.height(), HLVViewerWhiteBoardWindow::kShortHeight);
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  EXPECT_EQ(w.geometry().right(), screen.right());
  EXPECT_EQ(w.geometry().top(), screen.top());
  EXPECT_EQ(w.whiteboardTitle()->text().toStdString(), "(Studio)");
  EXPECT_EQ(shownToolTip(w.whiteboardTitle()->toolTip()), "Studio");
  EXPECT_FALSE(w.clearButton()->isEnabled());

  w.penButton()->click();
  EXPECT_EQ(sentMessages(), (std::vector<json>{
                                {{"state", "1"}, {"tool", "2"}, {"pen_color", 0}, {"pen_width", 4}}}));
  const int top = w.geometry().top();
  EXPECT_EQ(w.height(), HLVViewerWhiteBoardWindow::kTallHeight);
  EXPECT_EQ(w.geometry().top(), top) << "the top edge stays";
  EXPECT_TRUE(w.clearButton()->isEnabled());
  EXPECT_EQ(w.showButton()->toolTip().toStdString(), "Click to turn off the whiteboard");
  w.penColorMatrix()->button(3)->click();
  // The colour cells frame the chosen colour in blue, and only that one.
  for (QAbstractButton* b : w.penColorMatrix()->buttons()) {
    auto* cell = qobject_cast<HLVColorButtonCell*>(b);
    ASSERT_NE(cell, nullptr);
    const QImage shown = cell->grab().toImage();
    EXPECT_EQ(shown.pixelColor(shown.width() / 2, 2) == HLVColorButtonCell::frameColor(),
              w.penColorMatrix()->id(b) == 3);
  }
  w.penStrokeMatrix()->button(6)->click();
  EXPECT_EQ(sentMessages(),
            (std::vector<json>{{{"state", "1"}, {"tool", "2"}, {"pen_color", 2}, {"pen_width", 4}},
                               {{"state", "1"}, {"tool", "2"}, {"pen_color", 2}, {"pen_width", 6}}}));
  w.eraserTollbarButton()->click();
  EXPECT_TRUE(w.popover()->isVisible());
  w.eraserStrokeMatrix()->button(30)->click();
  EXPECT_FALSE(w.popover()->isVisible());
  EXPECT_EQ(sentMessages(), (std::vector<json>{{{"state", "1"}, {"tool", "3"}, {"eraser_width", 20}},
                                               {{"state", "1"}, {"tool", "3"}, {"eraser_width", 30}}}));
  // Off whatever the tool; on again restores it.
  w.showButton()->click();
  EXPECT_EQ(w.height(), HLVViewerWhiteBoardWindow::kShortHeight);
  w.showButton()->click();
  w.clearButton()->click();
  EXPECT_EQ(sentMessages(),
            (std::vector<json>{off, {{"state", "1"}, {"tool", "3"}, {"eraser_width", 30}},
                               {{"state", "1"}, {"tool", "4"}}}));
  EXPECT_TRUE(w.eraserButton()->isChecked());
  // A reconnection ends the whiteboard; the next opening reuses the window.
  commands->closeWhiteboard();
  EXPECT_EQ(sentMessages(), (std::vector<json>{{{"state", "1"}, {"tool", "5"}}}));
  EXPECT_FALSE(w.isVisible());
  HLVViewerWhiteBoardWindow& again = open();
  EXPECT_EQ(&again, &w);
  EXPECT_EQ(again.selectedTag(), 0);
  EXPECT_TRUE(again.isVisible());
  EXPECT_EQ(sentMessages(), (std::vector<json>{cursor, off}));
}

// The tool bar's buttons are the whiteboard tool-button class: each shows the picture of
// its tag, "selected" while it is on and enabled, as the window draws it.
TEST_F(WhiteboardTest, ToolButtonsShowThePictureOfTheirState) {
  start();
  HLVViewerWhiteBoardWindow& w = open();
  const auto shown = [](QToolButton* b) {
    (void)b->grab();  // drawn: the picture follows the state
    return buttonImage(*b);
  };
  for (QToolButton* b : {w.cursorButton(), w.penButton(), w.eraserButton(), w.penToolbarButton(),
                         w.eraserTollbarButton()})
    ASSERT_TRUE(qobject_cast<HLVCustomWHToolBarButton*>(b)) << b->objectName().toStdString();
  EXPECT_EQ(static_cast<HLVCustomWHToolBarButton*>(w.penToolbarButton())->tag(), 3);
  EXPECT_EQ(static_cast<HLVCustomWHToolBarButton*>(w.eraserTollbarButton())->tag(), 4);
  // Off: every tool plain.
  EXPECT_EQ(shown(w.cursorButton()), "cursor");
  EXPECT_EQ(shown(w.penToolbarButton()), "dropdow-arrow");
  w.penButton()->click();
  EXPECT_EQ(shown(w.penButton()), "pen-selected");
  EXPECT_EQ(shown(w.penToolbarButton()), "dropdown-selected");
  EXPECT_EQ(shown(w.cursorButton()), "cursor");
  EXPECT_EQ(shown(w.eraserButton()), "eraser");
  EXPECT_EQ(shown(w.eraserTollbarButton()), "dropdow-arrow");
  w.cursorButton()->click();
  EXPECT_EQ(shown(w.cursorButton()), "cursor-selected");
  EXPECT_EQ(shown(w.penButton()), "pen");
  // On but disabled shows the plain picture.
  w.penButton()->click();
  w.penButton()->setEnabled(false);
  EXPECT_EQ(shown(w.penButton()), "pen");
}

TEST_F(WhiteboardTest, MessagesArePrettyPrintedJson) {
  start();
  HLVViewerWhiteBoardWindow& w = open();
  take();
  w.cursorButton()->click();
  const Bytes bytes = take();
  const std::string text(bytes.begin() + 5, bytes.end());
  EXPECT_NE(text.find("\n  \"state\": \"1\""), std::string::npos) << text;
}

TEST_F(WhiteboardTest, ColourTableTitleAndSavedPicture) {
  start();
  EXPECT_EQ(HLVViewerWhiteBoardWindow::colorTableFrom(HLVViewerWhiteBoardWindow::colorCodeTable())
                .at(2),
            QColor(255, 0, 0));
  HLVViewerWhiteBoardWindow full;
  EXPECT_EQ(full.swatches(), 10);
  // Without a table (or with one of another shape) the cells have no swatches; the pen
  // colour numbers still go out.
  for (const std::optional<std::string>& table :
       {std::optional<std::string>(), std::optional<std::string>("not a plist"),
        std::optional<std::string>("<plist><array/></plist>")}) {
    HLVViewerWhiteBoardWindow bare(table);
    EXPECT_EQ(bare.swatches(), 0);
  }
  take();
  HLVViewerWhiteBoardWindow bare(std::nullopt);
  take();
  bare.penButton()->click();
  EXPECT_EQ(sentMessages(), (std::vector<json>{
                                {{"state", "1"}, {"tool", "2"}, {"pen_color", 0}, {"pen_width", 4}}}));
  // No name known: the product's name, without a tooltip.
  state().setConnectedHostName("");
  HLVViewerWhiteBoardWindow unnamed;
  EXPECT_EQ(unnamed.whiteboardTitle()->text().toStdString(), "Halvane");
  EXPECT_TRUE(unnamed.whiteboardTitle()->toolTip().isEmpty());
  // The picture of the session window, where the user says; cancelling saves nothing.
  const std::string file = root.path() + "/board.png";
  unnamed.askSavePath = [&] { return file; };
  unnamed.captureButton()->setEnabled(true);
  unnamed.captureWhiteBoardScreen();
  EXPECT_EQ(QImage(QString::fromStdString(file)).size(), state().hlvWindow()->size());
  std::filesystem::remove(file);
  unnamed.askSavePath = [] { return std::string(); };
  unnamed.captureWhiteBoardScreen();
  EXPECT_FALSE(std::filesystem::exists(file));
}

// Names from outside (the host's name from the launch, the progress text built from it) are
// shown as written: no markup styles them and no image they name is read.
TEST_F(WhiteboardTest, OutsideNamesShowAsWrittenAndFetchNothing) {
  start();
  halvane::test::FifoWatch pipe;
  ASSERT_TRUE(pipe.made());
  const std::string names[] = {
      "<b>x</b>",
      "<img src=\"" + pipe.path() + "\">",
      "<img src=\"file://" + pipe.path() + "\">x",
      "<a href=\"https://example.invalid\">Studio</a>",
      "a & b <i>c",
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    state().setConnectedHostName(name);
    HLVViewerWhiteBoardWindow board;
    HLVWebLaunchProgressWindow progress([] {});
    progress.setContentString("Connecting to " + name + ".");
    for (QWidget* w : {static_cast<QWidget*>(&board), static_cast<QWidget*>(&progress)}) {
      w->show();
      w->grab();  // paints every label, as the screen would
    }
    struct Shown {
      const char* widget;
      QLabel* label;
      std::string text;
    };
    const Shown shown[] = {
        {"whiteboard title", board.whiteboardTitle(), "(" + name + ")"},
        {"web-launch progress", progress.findChild<QLabel*>("mContentString"),
         "Connecting to " + name + "."},
    };
    for (const Shown& s : shown) {
      SCOPED_TRACE(s.widget);
      ASSERT_NE(s.label, nullptr);
      EXPECT_EQ(s.label->textFormat(), Qt::PlainText);
      EXPECT_EQ(s.label->text().toStdString(), s.text);
    }
    EXPECT_EQ(shownToolTip(board.whiteboardTitle()->toolTip()), name);
    take();
    EXPECT_FALSE(pipe.opened()) << "a file the name gave was read";
  }
}

}  // namespace
}  // namespace session::test
