#pragma once
// The main session window. Its close, move and full-screen changes go to the launch
// state, which acts as the window's delegate.
#include <QWidget>

namespace session {

class HLVSessionWindow : public QWidget {
  Q_OBJECT
 public:
  HLVSessionWindow();
  static constexpr const char* kIdentifier = "MainViewerWindow";

 protected:
  void closeEvent(QCloseEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void changeEvent(QEvent* event) override;
};

}  // namespace session
