#pragma once
// The toolbar drawer: a tool window held to the session window's right edge with the
// session's buttons. A button is identified by its tag (601 to 611); the drawer's own
// "Show Tool Bar"/"Hide Tool Bar" button toggles it. The split view's sections are fixed:
// the monitor section is hidden while the host has one monitor, and the user can neither
// drag nor collapse them.
#include <QPointer>
#include <QRect>
#include <QToolButton>
#include <functional>
#include <map>
#include <string>

class QScrollArea;
class QSplitter;

namespace session {

// A drawer button, and the link of the remote-update prompt. Its tag or title decides what
// a press does; its own clicked() signal is never what acts. Its "image" is a name (the
// picture it shows); the mouse over an enabled drawer button shows the hover picture.
class CustomButton : public QToolButton {
  Q_OBJECT
 public:
  CustomButton(int tag, const char* outlet, const char* title, QWidget* parent);
  int tag() const { return tag_; }
  std::string image() const;
  void setImage(const std::string& image);
  // What a press does: enabled buttons tagged 601 to 611 and the drawer's toggle button
  // ("Show Tool Bar", "Hide Tool Bar") call the handler; a button titled "here" asks every
  // session of this user to have its host updated ("UpdateVersion"); any other press does
  // nothing.
  void setPressHandler(std::function<void(CustomButton*)> handler) {
    handler_ = std::move(handler);
  }
  // A mouse press, callable without the window system.
  void press();
  // The pointer entering and leaving, callable without the window system.
  void mouseEntered();
  void mouseExited();

  // The image a drawer button with `tag` shows once the pointer enters (entering) or
  // leaves it, showing `current` now. Tags 604 and 607 change only their own pictures,
  // 610 only "systeminfo": a picture the session set for a state of its own stays.
  static std::string hoverImage(int tag, const std::string& current, bool entering);
  // The first plain image of a drawer tag ("" for other tags).
  static std::string plainImage(int tag);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  int tag_;
  std::function<void(CustomButton*)> handler_;
};

class HLVToolbarDrawer : public QWidget {
  Q_OBJECT
 public:
  enum class State { Closed, Opening, Open, Closing };
  static constexpr int kFirstTag = 601;
  static constexpr int kLastTag = 611;
  static constexpr int kToggleTag = 0;

  // A tool window of `window`, which owns it.
  explicit HLVToolbarDrawer(QWidget* window);

  // The handler of every button press (see CustomButton).
  void setPressHandler(const std::function<void(CustomButton*)>& handler);
  // Called once the drawer has opened or closed.
  void setStateHandler(std::function<void(bool open)> handler) {
    stateHandler_ = std::move(handler);
  }

  CustomButton* button(int tag) const;
  CustomButton* toggleButton() const { return toggle_; }
  State state() const { return state_; }
  void open();
  void close();
  // The drawer keeps its own size: the user cannot resize it.
  QSize drawerWillResizeContents(QSize wanted) const;
  // Back to the session window's right edge, as tall as it.
  void followWindow();

  // The split view's sections and the monitor section's visibility (changeVieweForSideBar).
  QScrollArea* scrollView() const { return scrollView_; }
  QSplitter* views() const { return views_; }
  QWidget* centerview() const { return centerview_; }
  QWidget* bottomView() const { return bottomView_; }
  QWidget* documentView() const;
  void saveDrawerContentRect();
  QRect drawerContentRect() const { return drawerContentRect_; }
  void showMonitorSection(bool shown);
  bool isViewHidden() const { return isViewHidden_; }
  int dividerPosition() const { return dividerPosition_; }
  int centerDeviderPosition() const { return centerDeviderPosition_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void relayout();

  QPointer<QWidget> window_;
  std::map<int, CustomButton*> buttons_;
  CustomButton* toggle_;
  QScrollArea* scrollView_;
  QSplitter* views_;
  QWidget* centerview_;
  QWidget* bottomView_;
  QRect drawerContentRect_;
  int dividerPosition_ = 0;
  int centerDeviderPosition_ = 0;
  bool isViewHidden_ = false;
  State state_ = State::Closed;
  std::function<void(bool)> stateHandler_;
};

}  // namespace session
