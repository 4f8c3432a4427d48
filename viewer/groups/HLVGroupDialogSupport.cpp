/*
 * Carries the steps the group dialogs share around a web call: startBusy() locks the controls,
 * onMainWhileAlive() brings the answer to the main queue, and endBusy() unlocks the controls and
 * shows the text through showMessage().
 */
#include "viewer/groups/HLVGroupDialogSupport.h"

#include <QPalette>
#include <QProgressBar>

#include "platform/dispatch/MainQueue.h"
#include "viewer/hostdirectory/HLVHostListManager.h"

namespace viewer::groups {

// The token is tested when the queued block runs, not when it is queued. A plain expired() is
// enough because widgets are destroyed on the main thread, so the window cannot go between the
// test and fn.
void onMainWhileAlive(WeakLife life, std::function<void()> fn) {
  platform::dispatch::MainQueue::shared().async([life = std::move(life), fn = std::move(fn)] {
    if (!life.expired())
      fn();
  });
}

DirectoryLists DirectoryLists::fromDirectory() {
  return {[] { return HLVHostListManager::shared().groups(); },
          [] { return HLVHostListManager::shared().allComputers(); }};
}

QColor successBlue() {
  return QColor::fromRgbF(0.0f, 113.0f / 255.0f, 188.0f / 255.0f, 1.0f);
}

// No message leaves text and colour alone, while an empty one blanks the label.
void showMessage(QLabel* label, const std::optional<std::string>& message, bool isError) {
  if (!message)
    return;
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, isError ? QColor(Qt::red) : successBlue());
  label->setPalette(p);
  label->setText(QString::fromStdString(*message));
  label->setAccessibleDescription(label->text());
}

QProgressBar* makeSpinner(QWidget* parent) {
  auto* p = new QProgressBar(parent);
  p->setRange(0, 0);  // runs without an end, as a spinner does
  p->setTextVisible(false);
  p->setMaximumHeight(6);
  p->hide();
  return p;
}

void startBusy(QProgressBar* spinner, QLabel* messageLine, const std::vector<QWidget*>& disabled) {
  for (QWidget* w : disabled)
    w->setEnabled(false);
  spinner->show();
  messageLine->clear();
}

void endBusy(QProgressBar* spinner,
             QLabel* messageLine,
             const std::vector<QWidget*>& enabled,
             const std::optional<std::string>& message,
             bool isError) {
  spinner->hide();
  for (QWidget* w : enabled)
    w->setEnabled(true);
  // Needed because showMessage() would leave the old text when there is no message.
  messageLine->clear();
  showMessage(messageLine, message, isError);
}

// pos walks the format, not the result, so a "%@" inside an argument stays as text. "Move %@ to
// %@" with the one argument "A" gives "Move A to "; spare arguments are ignored.
std::string formatted(const std::string& format, const std::vector<std::string>& args) {
  std::string out;
  std::size_t next = 0, pos = 0;
  while (true) {
    const auto at = format.find("%@", pos);
    if (at == std::string::npos) {
      out += format.substr(pos);
      return out;
    }
    out += format.substr(pos, at - pos);
    if (next < args.size())
      out += args[next++];
    pos = at + 2;
  }
}

}  // namespace viewer::groups
