#pragma once
// The session program's smaller controls: the whiteboard's tool buttons, each picking its
// picture by tag; a button with a cursor of its own; the link field of the session's
// prompts; and the colour cell that frames a button while it is on.
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <string>
#include <vector>

namespace session {

// A plain button showing its `cursor` over its whole area (QWidget's own cursor).
class CustomCursorButton : public QPushButton {
  Q_OBJECT
 public:
  explicit CustomCursorButton(const QString& title, QWidget* parent = nullptr);
};

// A read-only text that acts as a link by its tag: 100 opens the download pages of the
// host and the viewer installers, 101 the sign-up page; then the prompt it sits in ends.
// The addresses are the deployment's, never taken from the text shown.
class ClickableURLTextField : public QLabel {
  Q_OBJECT
 public:
  explicit ClickableURLTextField(int tag, QWidget* parent = nullptr);
  int tag() const { return tag_; }
  void setStringValue(const QString& text);
  QString attString() const { return attString_; }

  // The pages a release opens for `tag` (none for other tags).
  static std::vector<std::string> pagesForTag(int tag);
  // A release of the mouse, callable without the window system.
  void mouseUp();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  int tag_;
  QString attString_;
};

// A tool button framed in blue while it is on (checked).
class HLVColorButtonCell : public QToolButton {
  Q_OBJECT
 public:
  explicit HLVColorButtonCell(QWidget* parent = nullptr);
  static QColor frameColor() { return {32, 114, 178}; }
  // The frame drawn around `bezel` while on: 1 point in at the top and the bottom.
  static QRect frameRect(const QRect& bezel) { return bezel.adjusted(0, 1, 0, -1); }

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A tool button of the whiteboard's tool bar: its tag selects a pair of pictures, the
// "selected" one while the button is on and enabled.
class HLVCustomWHToolBarButton : public QToolButton {
  Q_OBJECT
 public:
  explicit HLVCustomWHToolBarButton(int tag, QWidget* parent = nullptr);
  int tag() const { return tag_; }
  // The picture for `tag` in this state; `current` for tags without a pair.
  static std::string imageFor(int tag, bool on, bool enabled, const std::string& current);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int tag_;
};

}  // namespace session
