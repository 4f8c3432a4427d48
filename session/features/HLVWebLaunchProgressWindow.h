#pragma once
// The small window shown while a session started from the web launcher connects: a
// spinning indicator and one line of text. Closing it quits the session program.
#include <QWidget>
#include <functional>
#include <string>

class QLabel;
class QProgressBar;

namespace session {

class HLVWebLaunchProgressWindow : public QWidget {
  Q_OBJECT
 public:
  // quit: what closing the window by hand does.
  explicit HLVWebLaunchProgressWindow(std::function<void()> quit);

  void startShowingWindow();
  void setContentString(const std::string& text);
  void closeProgressWindow();
  // The window's identifier (the host's machine id).
  void setIdentifier(const std::string& id) { identifier_ = id; }
  std::string identifier() const { return identifier_; }
  std::string contentString() const;
  // Asked when the user closes the window: the program quits.
  bool windowShouldClose();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QProgressBar* mProgressIndicater_;
  QLabel* mContentString_;
  std::function<void()> quit_;
  std::string identifier_;
  bool closingByProgram_ = false;
};

}  // namespace session
