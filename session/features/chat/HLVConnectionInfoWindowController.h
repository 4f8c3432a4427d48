#pragma once
// The connection details: connection type, the host screen's resolution and the session's
// elapsed time, ticking once a second from the first opening on.
#include <QWidget>
#include <string>

#include "platform/dispatch/Clock.h"

class QLabel;

namespace session {

class HLVConnectionInfoWindowController : public QWidget {
  Q_OBJECT
 public:
  HLVConnectionInfoWindowController();
  ~HLVConnectionInfoWindowController() override;

  // Fills the window, starts its clock and shows it.
  void loadWindow();
  void changeResolution();
  void timerTick();
  void closeConnectionDialouge();

  // "<name> - Connection Details", the name cut to 24 characters and "..." from 26 on.
  static std::string titleFor(const std::string& name);

  QLabel* connectionType() const { return connectionType_; }
  QLabel* primaryResolution() const { return primaryResolution_; }
  QLabel* timerLabel() const { return timerLabel_; }

 private:
  QLabel* connectionType_;
  QLabel* primaryResolution_;
  QLabel* timerLabel_;
  platform::dispatch::Clock::TimerId timer_ = 0;
};

}  // namespace session
