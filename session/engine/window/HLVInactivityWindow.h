#pragma once
// The window that counts down before an idle session is ended: the seconds left, the
// session it belongs to, and a button that keeps the session going.
#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;

namespace session {

class HLVInactivityWindow : public QWidget {
  Q_OBJECT
 public:
  explicit HLVInactivityWindow(std::function<void()> continueSession);

  QLabel* mseconds() const { return mseconds_; }
  QLabel* descriptionLabel() const { return descriptionLabel_; }
  QPushButton* continueButton() const { return continueButton_; }

 private:
  QLabel* mseconds_;
  QLabel* descriptionLabel_;
  QPushButton* continueButton_;
};

}  // namespace session
