#pragma once
// The main window: the menu bar and the content controller. Closing it only hides it; the
// program goes on in the status item.
#include <QMainWindow>

#include <functional>

namespace viewer {

class HLVMainViewController;

class HLVMainWindow : public QMainWindow {
 public:
  struct MenuActions {
    std::function<void()> about, preferences, sendErrorReport, help, quit;
  };
  explicit HLVMainWindow(MenuActions actions);
  HLVMainViewController* content() const { return content_; }
  // Visible, raised and active.
  void bringToFront();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  HLVMainViewController* content_ = nullptr;
};

}  // namespace viewer
