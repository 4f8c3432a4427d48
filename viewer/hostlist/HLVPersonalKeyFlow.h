#pragma once
// The host list's personal-key flow: this computer's row's key button opens the window that
// changes its personal key; the window acts on the computer it was opened for and holds
// that row until it ends, with a new key or without.
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

#include "viewer/core/UserPreferences.h"
#include "viewer/hostdirectory/HLVHost.h"

namespace viewer {

class HLVHostListViewController;

class HLVPersonalKeyFlow {
 public:
  struct Hooks {
    // Sends the stored personal key to the computer whose key changed, by the host
    // commands' route.
    std::function<void(const HLVHost& target, const std::optional<UserPreferences>& record)>
        sendPersonalKey;
    // Makes the personal-key window, which ends by calling broadCastSetPersonalKey() or
    // cancelSetPersonalKey(); none (or nothing made): it cannot open.
    std::function<QWidget*(QWidget* parent)> makePersonalKeyWindow;
  };

  explicit HLVPersonalKeyFlow(HLVHostListViewController& pane) : pane_(pane) {}

  Hooks hooks;

  void personalKey(int row);
  void broadCastSetPersonalKey();
  void cancelSetPersonalKey();
  // A log-out ends the flow: the window closes without acting and frees nothing more (the
  // list's holds go with the log-out).
  void reset();

  QWidget* personalKeyWindow() const { return personalKeyWindow_; }
  const std::optional<HLVHost>& personalKeyTarget() const { return personalKeyTarget_; }

 private:
  void sendBroadcastToSetPersonalKey();
  void endPersonalKeyChange();

  HLVHostListViewController& pane_;
  // The computer the open window acts on, captured when it opened.
  std::optional<HLVHost> personalKeyTarget_;
  QPointer<QWidget> personalKeyWindow_;
};

}  // namespace viewer
