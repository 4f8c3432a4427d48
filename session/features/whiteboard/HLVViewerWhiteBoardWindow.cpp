/*
 * Builds the floating tool window and turns its clicks into JSON messages for the host. The
 * buttons hold the state: showButton_ says whether the whiteboard is on, selectedTag_ which tool
 * is chosen, and the checked cell of each matrix its colour or width. Tool clicks go through
 * chooseTool to showOrHideWhiteBoard, which updates the controls and sends what stateMessage reads
 * back from them. The controls must therefore be set before a message is built. Clearing and
 * closing send fixed messages of their own and leave that state alone.
 */
#include "session/features/whiteboard/HLVViewerWhiteBoardWindow.h"

#include <QButtonGroup>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/media/ImageWriter.h"
#include "platform/store/PropertyList.h"
#include "platform/ui/Outlets.h"
#include "platform/ui/OutsideText.h"
#include "session/engine/EngineInternal.h"
#include "session/engine/connection/HLVViewerConnectionManager.h"
#include "session/engine/protocol/HLVDataEvents.h"
#include "session/engine/protocol/HLVMessageQueue.h"
#include "session/engine/state/HLVSessionWindow.h"
#include "session/engine/state/HLVViewerAppInitializer.h"
#include "session/engine/util/HLVLogger.h"
#include "session/features/toolbar/HLVSessionButtons.h"

namespace session {

namespace {
using engine::launchState;

void describe(QToolButton* b, const char* name, const QString& text, const char* description) {
  platform::ui::named(b, name, description);
  b->setText(text);
}

// The tool bar's buttons: the three tools (tags 0 cursor, 1 pen, 2 eraser) and the pen's
// and the eraser's settings (3, 4) show the picture of their tag and state.
QToolButton* toolBarButton(QWidget* parent, const char* name, const QString& text,
                           const char* description, int tag) {
  // Unlike toolButton, this sets neither the "tag" property nor the checkable flag itself, yet
  // later code reads and checks both on these buttons, so the button class has to supply them.
  auto* b = new HLVCustomWHToolBarButton(tag, parent);
  describe(b, name, text, description);
  return b;
}

// Makes a checkable button whose tag is readable as a property. Callers pass -1 when the button
// stands for no tool or setting, and switch checkable off again for buttons that only trigger an
// action.
template <typename Button = QToolButton>
QToolButton* toolButton(QWidget* parent, const char* name, const QString& text,
                        const char* description, int tag) {
  auto* b = new Button(parent);
  describe(b, name, text, description);
  b->setCheckable(true);
  b->setProperty("tag", tag);
  return b;
}

// Pen widths and eraser widths by cell, row by row; each tag is the width sent.
constexpr int kPenWidths[2][2] = {{1, 2}, {4, 6}};
constexpr int kEraserWidths[3] = {10, 20, 30};
// Rows times columns gives the ten colour tags, 1 to 10. This bounds both the cells built and the
// table entries looked up, so a larger grid also needs more entries in the table.
constexpr int kColourRows = 2;
constexpr int kColourColumns = 5;

// The colour cells' colours by tag (the host gets the number, not the colour).
constexpr const char* kColorCode = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
<key>1</key><dict><key>R</key><integer>0</integer><key>G</key><integer>0</integer><key>B</key><integer>0</integer></dict>
<key>2</key><dict><key>R</key><integer>255</integer><key>G</key><integer>0</integer><key>B</key><integer>0</integer></dict>
<key>3</key><dict><key>R</key><integer>0</integer><key>G</key><integer>160</integer><key>B</key><integer>0</integer></dict>
<key>4</key><dict><key>R</key><integer>0</integer><key>G</key><integer>90</integer><key>B</key><integer>255</integer></dict>
<key>5</key><dict><key>R</key><integer>255</integer><key>G</key><integer>200</integer><key>B</key><integer>0</integer></dict>
<key>6</key><dict><key>R</key><integer>255</integer><key>G</key><integer>120</integer><key>B</key><integer>0</integer></dict>
<key>7</key><dict><key>R</key><integer>150</integer><key>G</key><integer>0</integer><key>B</key><integer>200</integer></dict>
<key>8</key><dict><key>R</key><integer>255</integer><key>G</key><integer>0</integer><key>B</key><integer>160</integer></dict>
<key>9</key><dict><key>R</key><integer>128</integer><key>G</key><integer>128</integer><key>B</key><integer>128</integer></dict>
<key>10</key><dict><key>R</key><integer>255</integer><key>G</key><integer>255</integer><key>B</key><integer>255</integer></dict>
</dict></plist>
)";

}  // namespace

std::optional<std::string> HLVViewerWhiteBoardWindow::colorCodeTable() {
  return std::string(kColorCode);
}

// Looks up each known tag rather than walking the dictionary, so extra keys are ignored and a bad
// entry costs only its own colour. A missing tag in the result means a cell without a swatch, not
// an error.
std::map<int, QColor> HLVViewerWhiteBoardWindow::colorTableFrom(
    const std::optional<std::string>& plistText) {
  std::map<int, QColor> out;
  if (!plistText)
    return out;
  const auto table = platform::store::parsePlist(*plistText);
  const auto* dict = table ? table->asDict() : nullptr;
  if (!dict)
    return out;
  // The dictionary's keys are the tags as decimal text, "1" to "10".
  for (int tag = 1; tag <= kColourRows * kColourColumns; ++tag) {
    const auto* entry = table->find(std::to_string(tag));
    if (!entry || !entry->asDict())
      continue;
    // Reads one colour component as a real or an integer. A missing key or a value of another type
    // gives nullopt, which is kept apart from a genuine 0.
    auto component = [entry](const char* key) -> std::optional<double> {
      const auto* v = entry->find(key);
      if (!v)
        return std::nullopt;
      if (auto r = v->asReal())
        return r;
      if (auto i = v->asInteger())
        return static_cast<double>(*i);
      return std::nullopt;
    };
    const auto r = component("R"), g = component("G"), b = component("B");
    // All three components are needed; a partial entry is dropped instead of being filled up with
    // zeros, which would show a wrong colour.
    if (!r || !g || !b)
      continue;
    // Maps 0..255 to 0..1 and clamps what lies outside: 160 gives about 0.63, 300 gives 1.0 and -5
    // gives 0.0.
    auto unit = [](double v) { return std::clamp(v / 255.0, 0.0, 1.0); };
    out[tag] = QColor::fromRgbF(static_cast<float>(unit(*r)), static_cast<float>(unit(*g)),
                                static_cast<float>(unit(*b)), 1.0f);
  }
  return out;
}

// Builds every control, connects them and ends in the off state, which already sends one message.
// Creating the window is therefore visible to the host if a connection exists. The window has no
// frame, so the mouse handlers below do the dragging.
HLVViewerWhiteBoardWindow::HLVViewerWhiteBoardWindow(std::optional<std::string> colorTable)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  platform::ui::named(this, "HLVViewerWhiteBoardWindow", QStringLiteral("Whiteboard tools"));

  showButton_ = toolButton(this, "showButton", QStringLiteral("Show"), "Turn the whiteboard on or off", -1);
  clearButton_ = toolButton(this, "clearButton", QStringLiteral("Clear"), "Clear the drawing", -1);
  clearButton_->setCheckable(false);
  captureButton_ = toolButton(this, "captureButton", QStringLiteral("Save"), "Save a picture", -1);
  captureButton_->setCheckable(false);
  cursorButton_ =
      toolBarButton(this, "cursorButton", QStringLiteral("Pointer"), "Pointer tool", 0);
  penButton_ = toolBarButton(this, "penButton", QStringLiteral("Pen"), "Pen tool", 1);
  eraserButton_ = toolBarButton(this, "eraserButton", QStringLiteral("Eraser"), "Eraser tool", 2);
  penToolbarButton_ =
      toolBarButton(this, "penToolbarButton", QStringLiteral("▾"), "Pen settings", 3);
  eraserTollbarButton_ =
      toolBarButton(this, "eraserTollbarButton", QStringLiteral("▾"), "Eraser settings", 4);
  closeButton_ = toolButton(this, "closeWhiteboard", QStringLiteral("×"), "End the whiteboard", -1);
  closeButton_->setCheckable(false);
  whiteboardTool_ = new QButtonGroup(this);
  // All three tools must be unchecked while the whiteboard is off. An exclusive group refuses to
  // uncheck its checked button, so enableButton keeps the choice single instead.
  whiteboardTool_->setExclusive(false);
  for (QToolButton* b : {cursorButton_, penButton_, eraserButton_})
    whiteboardTool_->addButton(b, b->property("tag").toInt());

  whiteboardTitle_ = new QLabel(this);
  platform::ui::named(whiteboardTitle_, "whiteboardTitle");
  logoText_ = new QLabel(QStringLiteral("Halvane<sup><small>TM</small></sup>"), this);
  platform::ui::named(logoText_, "logoText", QStringLiteral("Halvane"));
  logoText_->setTextFormat(Qt::RichText);

  // The settings popover and its two contents.
  whPopOver_ = new QFrame(this, Qt::Popup);
  platform::ui::named(whPopOver_, "whPopOver", QStringLiteral("Tool settings"));
  auto* popLayout = new QVBoxLayout(whPopOver_);
  popLayout->setContentsMargins(4, 4, 4, 4);
  penToolBar_ = new QWidget(whPopOver_);
  platform::ui::named(penToolBar_, "penToolBar", QStringLiteral("Pen colour and width"));
  eraserToolbar_ = new QWidget(whPopOver_);
  platform::ui::named(eraserToolbar_, "eraserToolbar", QStringLiteral("Eraser width"));
  popLayout->addWidget(penToolBar_);
  popLayout->addWidget(eraserToolbar_);

  const auto colours = colorTableFrom(colorTable);
  // These three groups keep Qt's default exclusivity: checking one cell unchecks the previous one,
  // and checkedId() names the single current choice for stateMessage.
  penColorMatrix_ = new QButtonGroup(this);
  penStrokeMatrix_ = new QButtonGroup(this);
  eraserStrokeMatrix_ = new QButtonGroup(this);
  auto* penGrid = new QGridLayout(penToolBar_);
  for (int row = 0; row < kColourRows; ++row) {
    for (int column = 0; column < kColourColumns; ++column) {
      // Tags run row by row from 1: row 1, column 2 gives 1 * 5 + 2 + 1 = 8.
      const int tag = row * kColourColumns + column + 1;
      // Framed in blue while it is the pen's colour.
      auto* cell = toolButton<HLVColorButtonCell>(penToolBar_, "penColorCell", QString(),
                                                  "Pen colour", tag);
      platform::ui::named(cell, QStringLiteral("penColorMatrix%1").arg(tag));
      if (const auto it = colours.find(tag); it != colours.end()) {
        // A 14 x 14 image with the colour's 10 x 10 swatch at (2, 2).
        QPixmap swatch(14, 14);
        swatch.fill(Qt::transparent);
        QPainter p(&swatch);
        p.fillRect(2, 2, 10, 10, it->second);
        // The painter has to finish before the pixmap is handed on as an icon.
        p.end();
        cell->setIcon(swatch);
        ++swatches_;
      }
      // The group id equals the tag, so idClicked delivers the tag and button(tag) finds the cell
      // again.
      penColorMatrix_->addButton(cell, tag);
      penGrid->addWidget(cell, row, column);
    }
  }
  for (int row = 0; row < 2; ++row) {
    for (int column = 0; column < 2; ++column) {
      const int width = kPenWidths[row][column];
      // The width serves as label, tag and group id at once, so checkedId() yields the number to
      // send without a lookup. Widths within one group must stay distinct.
      auto* cell = toolButton(penToolBar_, "penStrokeCell", QString::number(width), "Pen width", width);
      platform::ui::named(cell, QStringLiteral("penStrokeMatrix%1").arg(width));
      penStrokeMatrix_->addButton(cell, width);
      // The widths share the colours' grid and start below them, in grid rows 2 and 3.
      penGrid->addWidget(cell, kColourRows + row, column);
    }
  }
  auto* eraserGrid = new QGridLayout(eraserToolbar_);
  for (int row = 0; row < 3; ++row) {
    const int width = kEraserWidths[row];
    auto* cell = toolButton(eraserToolbar_, "eraserStrokeCell", QString::number(width),
                            "Eraser width", width);
    platform::ui::named(cell, QStringLiteral("eraserStrokeMatrix%1").arg(width));
    eraserStrokeMatrix_->addButton(cell, width);
    eraserGrid->addWidget(cell, row, 0);
  }
  // The first colour cell, and the widths of the second rows.
  penColorMatrix_->button(1)->setChecked(true);
  penStrokeMatrix_->button(kPenWidths[1][0])->setChecked(true);
  eraserStrokeMatrix_->button(kEraserWidths[1])->setChecked(true);

  auto* header = new QHBoxLayout;
  header->addWidget(logoText_);
  header->addWidget(whiteboardTitle_, 1);
  header->addWidget(closeButton_);
  auto* tools = new QHBoxLayout;
  tools->addWidget(cursorButton_);
  tools->addWidget(penButton_);
  tools->addWidget(penToolbarButton_);
  tools->addWidget(eraserButton_);
  tools->addWidget(eraserTollbarButton_);
  auto* actions = new QHBoxLayout;
  actions->addWidget(showButton_);
  actions->addWidget(clearButton_);
  actions->addWidget(captureButton_);
  // The three rows are created without a parent; adding them to this layout hands over their
  // ownership.
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(6, 4, 6, 6);
  column->addLayout(header);
  column->addLayout(actions);
  column->addLayout(tools);

  connect(cursorButton_, &QToolButton::clicked, this, [this] { cursorAction(cursorButton_); });
  connect(penButton_, &QToolButton::clicked, this, [this] { penAction(penButton_); });
  connect(eraserButton_, &QToolButton::clicked, this, [this] { eraserAction(eraserButton_); });
  connect(penToolbarButton_, &QToolButton::clicked, this, [this] { penToolBarActionClicked(); });
  connect(eraserTollbarButton_, &QToolButton::clicked, this, [this] { eraserToolBarClicked(); });
  // Qt toggles a checkable button before it emits clicked, so the handler already sees the new
  // on/off state.
  connect(showButton_, &QToolButton::clicked, this, [this] { showOrHideWhiteBoard(showButton_); });
  connect(clearButton_, &QToolButton::clicked, this, [this] { clearWhiteBoardScreen(); });
  connect(captureButton_, &QToolButton::clicked, this, [this] { captureWhiteBoardScreen(); });
  connect(closeButton_, &QToolButton::clicked, this, [this] { closeWhiteboard(); });
  connect(penColorMatrix_, &QButtonGroup::idClicked, this, [this](int id) { selectPenColor(id); });
  connect(penStrokeMatrix_, &QButtonGroup::idClicked, this, [this](int id) { selectPenSize(id); });
  connect(eraserStrokeMatrix_, &QButtonGroup::idClicked, this,
          [this](int id) { selectEraserSize(id); });

  askSavePath = [this] {
    return QFileDialog::getSaveFileName(this, QStringLiteral("Save Whiteboard"),
                                        QStringLiteral("HLVWhiteboard.png"),
                                        QStringLiteral("PNG image (*.png)"))
        .toStdString();
  };

  // Title: the account's user name for instant access, else the host's name.
  const std::string name = launchState().isInstantAccess() ? launchState().userName()
                                                           : launchState().connectedHostName();
  if (name.empty()) {
    platform::ui::setPlainText(whiteboardTitle_, QStringLiteral("Halvane"));
  } else {
    // The name comes from outside the program, so it is set as plain text; a QLabel left to its
    // default would render anything that looks like markup.
    platform::ui::setPlainText(whiteboardTitle_,
                               QStringLiteral("(%1)").arg(QString::fromStdString(name)));
    platform::ui::setPlainToolTip(whiteboardTitle_, QString::fromStdString(name));
  }

  // Tall at first; the off state below shrinks it. Top-right of the main screen.
  resize(kWidth, kTallHeight);
  // Without a primary screen the window keeps its default position.
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->geometry();
    // Uses width(), so the resize above has to come first. On a screen 1920 wide starting at 0,
    // the left edge lands at 1920 - 236 = 1684.
    move(area.x() + area.width() - width(), area.y());
  }
  // Must match the tall size set above: expandWhiteBoard shrinks only a window marked as expanded,
  // so with false here the off state would stay at 165 instead of 121.
  isExapnd_ = true;
  setToolTipForButtons();
  // showButton_ is still unchecked, so this takes the off branch: it disables the controls, sends
  // the off message and shrinks the window.
  showOrHideWhiteBoard(showButton_);
}

// The tip tells what the next click will do, so call this after the check state has changed.
void HLVViewerWhiteBoardWindow::setToolTipForButtons() {
  showButton_->setToolTip(showButton_->isChecked() ? QStringLiteral("Click to turn off the whiteboard")
                                                   : QStringLiteral("Click to turn on the whiteboard"));
}

// Only reads the controls and changes nothing. The tool goes out as text and is the tag plus one,
// so cursor 0 becomes "1" and eraser 2 becomes "3"; colours and widths go out as numbers. While
// off, the tool is "1" whatever selectedTag_ holds.
nlohmann::json HLVViewerWhiteBoardWindow::stateMessage() const {
  if (!showButton_->isChecked())
    return {{"state", "0"}, {"tool", "1"}};
  switch (selectedTag_) {
    case 0:
      return {{"state", "1"}, {"tool", "1"}};
    case 1: {
      // Cell tags start at 1 but the host counts from 0, so cell 3 is sent as 2. checkedId() is -1
      // when nothing is checked, which the max turns into the first colour.
      const int colour = std::max(penColorMatrix_->checkedId(), 1);
      return {{"state", "1"},
              {"tool", "2"},
              {"pen_color", colour - 1},
              {"pen_width", std::max(penStrokeMatrix_->checkedId(), 0)}};
    }
    case 2:
      return {{"state", "1"}, {"tool", "3"}, {"eraser_width", std::max(eraserStrokeMatrix_->checkedId(), 0)}};
    default:
      return {{"state", "1"}};
  }
}

// Queues the message for the current connection. Without a manager or a reader it is dropped
// silently: the window has already changed its own state, and nothing is kept to send later.
void HLVViewerWhiteBoardWindow::send(const nlohmann::json& message) {
  const std::string text = message.dump(2);
  auto* manager = HLVViewerConnectionManager::SharedController();
  auto reader = manager ? manager->readNWriter() : nullptr;
  if (!reader)
    return;
  // The event gets its own copy of the bytes and its own hold on the connection object, so it does
  // not depend on locals of this method.
  HLVMessageQueue::sharedHLVMessageQueue().enqueEvent(std::make_unique<HLVWhiteBoardEvent>(
      std::vector<std::uint8_t>(text.begin(), text.end()), std::move(reader)));
}

// Sets all five buttons outright instead of toggling them. A click on the tool already in use has
// just unchecked its button, and this checks it again. The settings arrows follow their tool.
void HLVViewerWhiteBoardWindow::enableButton(int tool) {
  cursorButton_->setChecked(tool == 0);
  penButton_->setChecked(tool == 1);
  penToolbarButton_->setChecked(tool == 1);
  eraserButton_->setChecked(tool == 2);
  eraserTollbarButton_->setChecked(tool == 2);
}

// The three tool buttons are left out on purpose: they stay clickable while the whiteboard is off,
// and choosing one turns it on through chooseTool.
void HLVViewerWhiteBoardWindow::setControlsEnabled(bool on) {
  for (QWidget* w : {static_cast<QWidget*>(clearButton_), static_cast<QWidget*>(captureButton_),
                     static_cast<QWidget*>(penToolbarButton_),
                     static_cast<QWidget*>(eraserTollbarButton_)})
    w->setEnabled(on);
}

// Applies the on/off state that is already set on the button; it does not toggle it. Callers set
// showButton_ and selectedTag_ first and pass showButton_, because stateMessage reads that button
// whatever the argument is. Each call sends one message, even if nothing changed.
void HLVViewerWhiteBoardWindow::showOrHideWhiteBoard(QToolButton* button) {
  if (button->isChecked()) {
    setToolTipForButtons();
    enableButton(selectedTag_);
    showButton_->setText(QStringLiteral("Hide"));
    setControlsEnabled(true);
    expandWhiteBoard(button);
    send(stateMessage());
  } else {
    setToolTipForButtons();
    showButton_->setText(QStringLiteral("Show"));
    setControlsEnabled(false);
    // Only the check marks go. selectedTag_ is kept, so turning the whiteboard on again restores
    // the tool used before.
    for (QToolButton* b : {cursorButton_, penButton_, eraserButton_, penToolbarButton_,
                           eraserTollbarButton_})
      b->setChecked(false);
    send(stateMessage());
    expandWhiteBoard(button);
  }
}

// Resizes only when the state differs from isExapnd_, so choosing another tool while on leaves the
// size alone.
void HLVViewerWhiteBoardWindow::expandWhiteBoard(QToolButton* button) {
  // The top edge stays where it is; the window grows or shrinks downwards.
  if (!isExapnd_ && button->isChecked()) {
    resize(width(), kTallHeight);
    isExapnd_ = true;
  } else if (isExapnd_ && !button->isChecked()) {
    resize(width(), kShortHeight);
    isExapnd_ = false;
  }
}

// Choosing a tool also turns the whiteboard on. setChecked raises no clicked signal, so
// showOrHideWhiteBoard is called directly, which keeps it to one message per choice.
void HLVViewerWhiteBoardWindow::chooseTool(int tag) {
  selectedTag_ = tag;
  showButton_->setChecked(true);
  showOrHideWhiteBoard(showButton_);
}

// The tool comes from the sender's tag, not from the method called. A button without that property
// would read as 0, the cursor.
void HLVViewerWhiteBoardWindow::cursorAction(QToolButton* sender) {
  chooseTool(sender->property("tag").toInt());
}
void HLVViewerWhiteBoardWindow::penAction(QToolButton* sender) {
  chooseTool(sender->property("tag").toInt());
}
void HLVViewerWhiteBoardWindow::eraserAction(QToolButton* sender) {
  chooseTool(sender->property("tag").toInt());
}

// Shows one of the two contents in the shared popover. The visibility is set before adjustSize
// because hidden widgets take no room in the layout, and the size must be final before the move
// uses its height.
void HLVViewerWhiteBoardWindow::showSettings(QWidget* content, QWidget* anchor) {
  penToolBar_->setVisible(content == penToolBar_);
  eraserToolbar_->setVisible(content == eraserToolbar_);
  whPopOver_->adjustSize();
  // Puts the popover's bottom edge at the anchor's top: if it is 120 high, it starts 120 above the
  // button.
  whPopOver_->move(anchor->mapToGlobal(QPoint(0, -whPopOver_->height())));
  whPopOver_->show();
}

// show() does not wait for the popover, so the pen is selected and its present settings are sent
// at once. Picking a cell afterwards sends a second message.
void HLVViewerWhiteBoardWindow::penToolBarActionClicked() {
  showSettings(penToolBar_, penToolbarButton_);
  chooseTool(penButton_->property("tag").toInt());
}

// With the starting width this sends eraser width 20 as the popover opens; picking 30 then sends
// 30.
void HLVViewerWhiteBoardWindow::eraserToolBarClicked() {
  showSettings(eraserToolbar_, eraserTollbarButton_);
  chooseTool(eraserButton_->property("tag").toInt());
}

void HLVViewerWhiteBoardWindow::selectTool(int tag) {
  chooseTool(tag);
}

// Checking the cell matters for direct calls, as a click has already done it. An unknown tag keeps
// the old colour, but the popover still closes and the state is still sent. With another tool
// selected, the message leaves the colour out and the choice waits for the pen.
void HLVViewerWhiteBoardWindow::selectPenColor(int tag) {
  if (QAbstractButton* b = penColorMatrix_->button(tag))
    b->setChecked(true);
  whPopOver_->hide();
  send(stateMessage());
}

void HLVViewerWhiteBoardWindow::selectPenSize(int tag) {
  if (QAbstractButton* b = penStrokeMatrix_->button(tag))
    b->setChecked(true);
  whPopOver_->hide();
  send(stateMessage());
}

void HLVViewerWhiteBoardWindow::selectEraserSize(int tag) {
  if (QAbstractButton* b = eraserStrokeMatrix_->button(tag))
    b->setChecked(true);
  whPopOver_->hide();
  send(stateMessage());
}

// A one-time command, not a tool choice: selectedTag_ stays, so the next state message names the
// earlier tool again.
void HLVViewerWhiteBoardWindow::clearWhiteBoardScreen() {
  send({{"state", "1"}, {"tool", "4"}});
}

// Needs an existing session window. The picture is taken before the path is asked for, so it shows
// the moment of the call and not what changes while the dialog is open.
void HLVViewerWhiteBoardWindow::captureWhiteBoardScreen() {
  const QImage picture = launchState().hlvWindow()->grab().toImage();
  // An unset askSavePath counts as a cancelled dialog.
  const std::string path = askSavePath ? askSavePath() : std::string();
  if (path.empty())
    return;
  std::string error;
  if (!platform::media::ImageWriter::writePng(picture, path, &error))
    HLVLogger::instanceViewer().logString("whiteboard picture not saved: " + error);
}

// Tells the host to end the whiteboard, then hides the window. close() does not delete it, since
// delete-on-close is not set here, and the chosen tool and settings survive for another opening.
void HLVViewerWhiteBoardWindow::closeWhiteboard() {
  send({{"state", "1"}, {"tool", "5"}});
  whPopOver_->hide();
  close();
}

// Remembers where inside the window the press fell. With the corner at (1684, 0), a press at
// (1700, 10) stores (16, 10).
void HLVViewerWhiteBoardWindow::mousePressEvent(QMouseEvent* event) {
  dragOffset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
}

void HLVViewerWhiteBoardWindow::mouseMoveEvent(QMouseEvent* event) {
  // Subtracting the stored offset keeps the same point under the pointer: moving on to (1500, 200)
  // puts the corner at (1484, 190).
  if (event->buttons() & Qt::LeftButton)
    move(event->globalPosition().toPoint() - dragOffset_);
}

// Paints the whole background white and a grey strip 26 high across the top; the child widgets
// draw themselves over it.
void HLVViewerWhiteBoardWindow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::white);
  p.fillRect(QRect(0, 0, width(), 26), QColor::fromRgbF(238 / 255.0f, 237 / 255.0f, 237 / 255.0f));
}

}  // namespace session
