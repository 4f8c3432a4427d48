#pragma once
// The whiteboard's floating tool window. The drawing happens on the host: every change of
// the on/off state, the tool or its settings goes to the host as one JSON text (message
// 0x81) through the session's send queue, always the whole state, never a change alone.
#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

class QButtonGroup;
class QFrame;
class QLabel;
class QToolButton;

namespace session {

class HLVViewerWhiteBoardWindow : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kShortHeight = 121;
  static constexpr int kTallHeight = 165;
  static constexpr int kWidth = 236;

  // colorTable: the "ColorCode" table's text (nullopt: no table, no swatches).
  explicit HLVViewerWhiteBoardWindow(std::optional<std::string> colorTable = colorCodeTable());

  // The tool selector's cells and the tool buttons: 0 cursor, 1 pen, 2 eraser.
  void cursorAction(QToolButton* sender);
  void penAction(QToolButton* sender);
  void eraserAction(QToolButton* sender);
  void penToolBarActionClicked();
  void eraserToolBarClicked();
  void selectTool(int tag);
  void selectPenColor(int tag);
  void selectPenSize(int tag);
  void selectEraserSize(int tag);
  void showOrHideWhiteBoard(QToolButton* button);
  void clearWhiteBoardScreen();
  void captureWhiteBoardScreen();
  void closeWhiteboard();
  void expandWhiteBoard(QToolButton* button);

  // The message of the state shown now (on/off, tool and its settings).
  nlohmann::json stateMessage() const;
  // Colours by cell tag from a "ColorCode" property list (empty for no or a bad table).
  static std::map<int, QColor> colorTableFrom(const std::optional<std::string>& plistText);
  // The program's own table.
  static std::optional<std::string> colorCodeTable();

  // Where a capture is saved: asks the user (empty: cancelled). Tests replace it.
  std::function<std::string()> askSavePath;

  // Controls, by their outlet names.
  QToolButton* showButton() const { return showButton_; }
  QToolButton* clearButton() const { return clearButton_; }
  QToolButton* captureButton() const { return captureButton_; }
  QToolButton* cursorButton() const { return cursorButton_; }
  QToolButton* penButton() const { return penButton_; }
  QToolButton* eraserButton() const { return eraserButton_; }
  QToolButton* penToolbarButton() const { return penToolbarButton_; }
  QToolButton* eraserTollbarButton() const { return eraserTollbarButton_; }
  QLabel* whiteboardTitle() const { return whiteboardTitle_; }
  QFrame* popover() const { return whPopOver_; }
  QButtonGroup* penColorMatrix() const { return penColorMatrix_; }
  QButtonGroup* penStrokeMatrix() const { return penStrokeMatrix_; }
  QButtonGroup* eraserStrokeMatrix() const { return eraserStrokeMatrix_; }
  int selectedTag() const { return selectedTag_; }
  bool isExapnd() const { return isExapnd_; }
  int swatches() const { return swatches_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void send(const nlohmann::json& message);
  void chooseTool(int tag);
  void enableButton(int tool);
  void setToolTipForButtons();
  void showSettings(QWidget* content, QWidget* anchor);
  void setControlsEnabled(bool on);

  QToolButton* showButton_;
  QToolButton* clearButton_;
  QToolButton* captureButton_;
  QToolButton* cursorButton_;
  QToolButton* penButton_;
  QToolButton* eraserButton_;
  QToolButton* penToolbarButton_;
  QToolButton* eraserTollbarButton_;
  QToolButton* closeButton_;
  QLabel* whiteboardTitle_;
  QLabel* logoText_;
  QFrame* whPopOver_;
  QWidget* penToolBar_;
  QWidget* eraserToolbar_;
  QButtonGroup* whiteboardTool_;
  QButtonGroup* penColorMatrix_;
  QButtonGroup* penStrokeMatrix_;
  QButtonGroup* eraserStrokeMatrix_;
  int selectedTag_ = 0;
  bool isExapnd_ = false;
  int swatches_ = 0;
  QPoint dragOffset_;
};

}  // namespace session
