#pragma once
// Alerts and sheets of both programs: a QMessageBox queued on the main queue from any
// thread. Button i of an alert answers kFirstButton + i, as callers compare responses
// with fixed numbers. Every text is shown as plain text, since host names, group names
// and back-end messages reach alerts unfiltered.
#include <QPointer>
#include <QWidget>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform::ui {

struct Alert {
  std::string messageText;  // the bold first line
  std::string informativeText;
  std::vector<std::string> buttons;  // in order; empty means one "OK"
  int style = 0;                     // 0 warning, 1 informational, 2 critical (chooses the icon)
};

class Alerts {
 public:
  static constexpr int kFirstButton = 1000;  // button i answers 1000 + i
  virtual ~Alerts() = default;
  // From any thread: queued on the main queue (platform::dispatch::MainQueue),
  // application-modal; done runs on the main thread.
  virtual void show(Alert alert, std::function<void(int)> done) = 0;
  // From any thread: window-modal on `window` when it still exists when the alert runs,
  // else application-modal.
  virtual void showSheet(Alert alert, QPointer<QWidget> window, std::function<void(int)> done) = 0;
  // Off the main thread: waits for the answer. On the main thread: a nested modal loop.
  virtual int runModal(Alert alert) = 0;
  // As runModal, but modal to `window` alone when it still exists when the alert runs
  // (else application-modal): the rest of the program's windows stay live.
  virtual int runModalSheet(Alert alert, QPointer<QWidget> window) = 0;

  static Alerts& shared();  // defaults to the Qt one
  // nullptr restores the Qt one.
  static void setShared(std::shared_ptr<Alerts> alerts);
};

std::shared_ptr<Alerts> makeQtAlerts();

// For tests: records every alert (thread-safe) and answers each from a queue of
// responses (kFirstButton when the queue is empty). show() and showSheet() answer on the
// main queue; runModal() and runModalSheet() answer at once (both recorded as runModal,
// the sheet with its window).
class ScriptedAlerts : public Alerts {
 public:
  enum class Kind { modal, sheet, runModal };
  struct Record {
    Alert alert;
    Kind kind = Kind::modal;
    QPointer<QWidget> window;  // the sheet's window
  };

  void show(Alert alert, std::function<void(int)> done) override;
  void showSheet(Alert alert, QPointer<QWidget> window, std::function<void(int)> done) override;
  int runModal(Alert alert) override;
  int runModalSheet(Alert alert, QPointer<QWidget> window) override;

  // The answer to the next alert that has none queued before it.
  void queueResponse(int response);
  std::vector<Record> records() const;
  std::size_t count() const;
  // Waits until at least n alerts were recorded or timeoutMs passed; true when they were.
  bool waitForCount(std::size_t n, int timeoutMs) const;

 private:
  int record(Alert alert, Kind kind, QPointer<QWidget> window);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Record> records_;
  std::deque<int> responses_;
};

}  // namespace platform::ui
