#pragma once
// The main window: the menu bar and the content controller. Closing it only hides it; the
// program goes on in the status item (where the desktop has no tray, closing asks whether
// to quit). It opens at the size the user left it at, or at one
// that shows every column of the host list, and takes its colours from the program's
// palette in either appearance.
#include <QMainWindow>
#include <QRect>
#include <QSize>

#include <functional>

#include "viewer/statusbar/HLVStatusBarRules.h"

namespace platform::store {
class PropertyList;
}

namespace viewer {

class HLVMainViewController;

class HLVMainWindow : public QMainWindow {
 public:
  struct MenuActions {
    std::function<void()> about, preferences, sendErrorReport, help, quit;
    // The group editor (application-modal).
    std::function<void()> editGroups;
    // The status item's commands, here too: a desktop without a tray has no other way to
    // them.
    std::function<void()> proxySettings, checkForUpdates, webAccess, enableAccess,
        disableAccess;
    // Whether the enable and disable entries show and can be chosen, asked each time the
    // menu opens.
    std::function<statusbar::MenuState()> menuState;
  };
  // Room for the host list's name, actions and status columns side by side.
  static constexpr QSize kDefaultSize{1000, 640};
  static constexpr QSize kMinimumSize{420, 560};
  // The standard defaults key that keeps the size between runs.
  static constexpr const char* kSizeKey = "MainWindowSize";

  explicit HLVMainWindow(MenuActions actions);
  HLVMainViewController* content() const { return content_; }
  // Visible, raised and active.
  void bringToFront();

  // The size to open at: the remembered one when it is a usable size, else the default;
  // never larger than the screen's free area (when known) nor smaller than the minimum.
  static QSize openingSize(const platform::store::PropertyList& remembered, QRect available);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void applyPalette();
  void rememberSize();

  HLVMainViewController* content_ = nullptr;
  QAction* enableAccess_ = nullptr;
  QAction* disableAccess_ = nullptr;
  std::function<void()> quit_;
  // Set at the first show: from then on the size is the user's to keep.
  bool sized_ = false;
};

}  // namespace viewer
