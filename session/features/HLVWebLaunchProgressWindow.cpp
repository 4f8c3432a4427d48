/*
 * Shows that a connection is under way and tells a close by the user from one by the program. Both
 * arrive in closeEvent, where closingByProgram_ decides whether the quit callback runs.
 */
#include "session/features/HLVWebLaunchProgressWindow.h"

#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include "platform/ui/Outlets.h"
#include "platform/ui/OutsideText.h"

namespace session {

using platform::ui::named;

HLVWebLaunchProgressWindow::HLVWebLaunchProgressWindow(std::function<void()> quit)
    : QWidget(nullptr, Qt::Window), quit_(std::move(quit)) {
  named(this, "HLVWebLaunchProgressWindow", "Progress of the connection to the host");
  setWindowTitle(QStringLiteral("Halvane"));
  mProgressIndicater_ = new QProgressBar(this);
  mProgressIndicater_->setRange(0, 0);  // busy: no known end
  mProgressIndicater_->setTextVisible(false);
  named(mProgressIndicater_, "mProgressIndicater", "Connecting");
  mContentString_ = new QLabel(this);
  named(mContentString_, "mContentString", "What is being connected");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(mContentString_);
  layout->addWidget(mProgressIndicater_);
  resize(320, 90);
}

void HLVWebLaunchProgressWindow::startShowingWindow() {
  show();
  raise();
  activateWindow();
}

void HLVWebLaunchProgressWindow::setContentString(const std::string& text) {
  platform::ui::setPlainText(mContentString_, QString::fromStdString(text));
}

std::string HLVWebLaunchProgressWindow::contentString() const {
  return mContentString_->text().toStdString();
}

void HLVWebLaunchProgressWindow::closeProgressWindow() {
  // close() delivers closeEvent before it returns, so the flag need only be set around this call.
  // Without it, the program putting the window away would run quit_ as if the user had closed it.
  closingByProgram_ = true;
  close();
  closingByProgram_ = false;
}

bool HLVWebLaunchProgressWindow::windowShouldClose() {
  if (quit_)
    quit_();
  return true;
}

void HLVWebLaunchProgressWindow::closeEvent(QCloseEvent* event) {
  if (!closingByProgram_)
    windowShouldClose();
  // The close is accepted either way; the result of windowShouldClose, true in each case, is not
  // consulted.
  event->accept();
}

}  // namespace session
