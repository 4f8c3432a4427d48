/*
 * Turns Alert values into message boxes, and the way a box closes into a number: kFirstButton plus
 * the button's index. The callback methods queue their work on the main queue, while the modal
 * ones block until there is an answer, running the box in place on the main thread or waiting on a
 * future elsewhere. ScriptedAlerts shows nothing: it records each alert and answers from a list of
 * prepared responses. Alerts::shared gives callers whichever implementation is installed.
 */
#include "platform/ui/Alerts.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include <chrono>
#include <future>

#include "platform/dispatch/MainQueue.h"

namespace platform::ui {

namespace {

// Each button carries its index in this dynamic property, because Qt may lay buttons out in the
// platform's order and not in the order they were added.
constexpr const char* kIndexProperty = "halvaneAlertIndex";

QMessageBox::Icon iconFor(int style) {
  switch (style) {
    case 1:
      return QMessageBox::Information;
    case 2:
      return QMessageBox::Critical;
    default:
      return QMessageBox::Warning;
  }
}

// A button title is a label, not a mnemonic: "&" is shown as itself.
QString buttonTitle(const std::string& title) {
  return QString::fromStdString(title).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

QMessageBox* buildBox(const Alert& alert, QWidget* parent) {
  auto* box = new QMessageBox(parent);
  box->setIcon(iconFor(alert.style));
  box->setTextFormat(Qt::PlainText);
  box->setText(QString::fromStdString(alert.messageText));
  box->setInformativeText(QString::fromStdString(alert.informativeText));
  // Qt guesses the format of the informative label on its own; names and messages from
  // outside must never be read as markup.
  for (const char* name : {"qt_msgbox_label", "qt_msgbox_informativelabel"}) {
    // These are object names Qt gives its own labels. Where a label isn't found, the box is still
    // shown, only without this formatting.
    if (auto* label = box->findChild<QLabel*>(QLatin1String(name))) {
      label->setTextFormat(Qt::PlainText);
      if (QLatin1String(name) == QLatin1String("qt_msgbox_label")) {
        QFont bold = label->font();
        bold.setBold(true);
        label->setFont(bold);
      }
    }
  }
  std::vector<std::string> titles = alert.buttons;
  // The callers that count buttons treat an empty list as 1, to agree with this single button.
  if (titles.empty())
    titles.push_back("OK");
  QPushButton* last = nullptr;
  for (std::size_t i = 0; i < titles.size(); ++i) {
    QPushButton* button = box->addButton(
        buttonTitle(titles[i]), i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
    button->setProperty(kIndexProperty, static_cast<int>(i));
    button->setObjectName(QStringLiteral("alertButton%1").arg(i));
    button->setAccessibleName(QString::fromStdString(titles[i]));
    if (i == 0)
      box->setDefaultButton(button);
    last = button;
  }
  // With several buttons Escape answers as the last one (the "no" or "cancel" of every
  // confirmation the programs ask); with one, as that one.
  box->setEscapeButton(last);
  return box;
}

int responseOf(QMessageBox* box, int buttonCount) {
  QAbstractButton* clicked = box->clickedButton();
  // The property is missing when no button of ours closed the box; the answer is then the last
  // one, kFirstButton + 2 for three buttons.
  if (clicked && clicked->property(kIndexProperty).isValid())
    return Alerts::kFirstButton + clicked->property(kIndexProperty).toInt();
  return Alerts::kFirstButton + buttonCount - 1;
}

// Shows the box without blocking and answers exactly once: with the pressed button, or,
// when the box goes away unanswered (its window closed under it), as its last button.
void present(const Alert& alert, QWidget* parent, std::function<void(int)> done) {
  QMessageBox* box = buildBox(alert, parent);
  const int count = alert.buttons.empty() ? 1 : static_cast<int>(alert.buttons.size());
  box->setAttribute(Qt::WA_DeleteOnClose);
  // Both handlers below hold copies of finish, and the copies share this flag. A box that was
  // answered is deleted on close and still emits destroyed, which must not answer a second time.
  auto answered = std::make_shared<bool>(false);
  auto finish = [answered, done = std::move(done)](int response) {
    if (*answered)
      return;
    *answered = true;
    if (done)
      done(response);
  };
  QObject::connect(box, &QMessageBox::finished, box,
                   [box, count, finish]() { finish(responseOf(box, count)); });
  // By the time destroyed is emitted the QMessageBox part of the object is gone, so this handler
  // uses the captured count and never the box.
  QObject::connect(box, &QObject::destroyed,
                   [count, finish]() { finish(Alerts::kFirstButton + count - 1); });
  if (parent) {
    box->open();  // window-modal
  } else {
    box->setWindowModality(Qt::ApplicationModal);
    box->show();
  }
}

class QtAlerts : public Alerts {
 public:
  void show(Alert alert, std::function<void(int)> done) override {
    // Widgets may be created only on the main thread, so the box is built inside the job, not by
    // the caller.
    dispatch::MainQueue::shared().async(
        [alert = std::move(alert), done = std::move(done)]() mutable {
          present(alert, nullptr, std::move(done));
        });
  }

  void showSheet(Alert alert, QPointer<QWidget> window, std::function<void(int)> done) override {
    dispatch::MainQueue::shared().async(
        [alert = std::move(alert), window, done = std::move(done)]() mutable {
          // A window that closed in the meantime leaves an application-modal alert.
          present(alert, window.data(), std::move(done));
        });
  }

  int runModal(Alert alert) override { return runModalSheet(std::move(alert), nullptr); }

  int runModalSheet(Alert alert, QPointer<QWidget> window) override {
    // Waiting here for a job on the main queue would block the thread that has to run it, so the
    // main thread runs the box itself; exec keeps handling events meanwhile.
    if (dispatch::MainQueue::shared().isMainThread()) {
      QMessageBox* box = buildBox(alert, window.data());
      const int count = alert.buttons.empty() ? 1 : static_cast<int>(alert.buttons.size());
      box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
      // The window may go away while the alert runs, and takes the box with it.
      QPointer<QMessageBox> alive(box);
      box->exec();
      // When the parent has deleted the box during exec, the raw pointer dangles: it must be
      // neither read nor deleted again.
      if (!alive)
        return kFirstButton + count - 1;
      // Read before the delete, since the clicked button belongs to the box.
      const int response = responseOf(box, count);
      delete box;
      return response;
    }
    // A promise can't be copied but a std::function target must be, hence the shared pointer. The
    // calling thread sleeps until the main thread answers, so it must not hold a lock the main
    // thread needs. A second set_value would throw, which the flag in present prevents.
    auto answer = std::make_shared<std::promise<int>>();
    std::future<int> result = answer->get_future();
    showSheet(std::move(alert), window, [answer](int response) { answer->set_value(response); });
    return result.get();
  }
};

std::mutex& alertsMutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<Alerts>& alertsSlot() {
  static std::shared_ptr<Alerts> alerts;
  return alerts;
}

}  // namespace

Alerts& Alerts::shared() {
  // The lock covers only the lookup. The returned reference lasts as long as the slot or another
  // owner keeps the object, so setShared must not drop one still in use.
  std::lock_guard lock(alertsMutex());
  auto& slot = alertsSlot();
  if (!slot)
    slot = makeQtAlerts();
  return *slot;
}

void Alerts::setShared(std::shared_ptr<Alerts> alerts) {
  std::lock_guard lock(alertsMutex());
  // Setting null makes the next shared() create the Qt alerts again.
  alertsSlot() = std::move(alerts);
}

std::shared_ptr<Alerts> makeQtAlerts() {
  return std::make_shared<QtAlerts>();
}

// ---- ScriptedAlerts ---------------------------------------------------------------------

int ScriptedAlerts::record(Alert alert, Kind kind, QPointer<QWidget> window) {
  std::lock_guard lock(mutex_);
  records_.push_back(Record{std::move(alert), kind, window});
  // With no prepared response the first button is the answer. Prepared ones are used up in order,
  // one per alert, whichever method raised it.
  int response = kFirstButton;
  if (!responses_.empty()) {
    response = responses_.front();
    responses_.pop_front();
  }
  changed_.notify_all();
  return response;
}

void ScriptedAlerts::show(Alert alert, std::function<void(int)> done) {
  // Recorded before the call returns, so a test can check the alert at once; only the callback
  // waits for the main queue.
  const int response = record(std::move(alert), Kind::modal, nullptr);
  dispatch::MainQueue::shared().async([response, done = std::move(done)]() {
    if (done)
      done(response);
  });
}

void ScriptedAlerts::showSheet(Alert alert,
                               QPointer<QWidget> window,
                               std::function<void(int)> done) {
  const int response = record(std::move(alert), Kind::sheet, window);
  dispatch::MainQueue::shared().async([response, done = std::move(done)]() {
    if (done)
      done(response);
  });
}

int ScriptedAlerts::runModal(Alert alert) {
  return record(std::move(alert), Kind::runModal, nullptr);
}

int ScriptedAlerts::runModalSheet(Alert alert, QPointer<QWidget> window) {
  // Recorded with the same kind as runModal, so only the window tells the two apart.
  return record(std::move(alert), Kind::runModal, window);
}

void ScriptedAlerts::queueResponse(int response) {
  std::lock_guard lock(mutex_);
  responses_.push_back(response);
}

std::vector<ScriptedAlerts::Record> ScriptedAlerts::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

std::size_t ScriptedAlerts::count() const {
  std::lock_guard lock(mutex_);
  return records_.size();
}

bool ScriptedAlerts::waitForCount(std::size_t n, int timeoutMs) const {
  std::unique_lock lock(mutex_);
  // The condition is checked before waiting, so alerts recorded earlier count too; false means the
  // time ran out with fewer than n.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return records_.size() >= n; });
}

}  // namespace platform::ui
