#pragma once
// The main session window. Its close, move and full-screen changes go to the launch
// state, which acts as the window's delegate.
#include <QPointer>
#include <QWidget>

namespace session {

class HLVSessionWindow : public QWidget {
  Q_OBJECT
 public:
  HLVSessionWindow();
  static constexpr const char* kIdentifier = "MainViewerWindow";

  // What the window shows (the video code's content: screen view, video, scroll view).
  // It fills the window; the window owns it.
  void setContentWidget(QWidget* content);
  QWidget* contentWidget() const { return content_.data(); }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QPointer<QWidget> content_;
};

}  // namespace session
