#pragma once
// The main (GUI) thread as a queue. All window work and every observer of a
// notification centre runs here.
#include <functional>
#include <memory>

namespace platform::dispatch {

class MainQueue {
 public:
  virtual ~MainQueue() = default;
  // Runs fn later on the main thread; never inline.
  virtual void async(std::function<void()> fn) = 0;
  // Runs fn on the main thread and waits; runs inline when already on the main thread.
  virtual void sync(std::function<void()> fn) = 0;
  virtual bool isMainThread() const = 0;

  // The process-wide main queue. Defaults to a QtMainQueue bound to the thread that
  // first asks (the program's main thread); tests replace it with a ManualMainQueue.
  static MainQueue& shared();
  static void setShared(std::shared_ptr<MainQueue> queue);
};

// Backed by the Qt event loop of the thread that made it (QCoreApplication must exist
// for queued work to run).
std::shared_ptr<MainQueue> makeQtMainQueue();

// For tests: the thread that made it is "main"; queued work runs only when the test
// calls runPending(). sync() from another thread blocks until the test runs it.
class ManualMainQueue : public MainQueue {
 public:
  ManualMainQueue();
  ~ManualMainQueue() override;
  void async(std::function<void()> fn) override;
  void sync(std::function<void()> fn) override;
  bool isMainThread() const override;
  // Runs queued work (including work queued while running) until none is left;
  // returns how many jobs ran.
  int runPending();
  // Waits up to timeoutMs for at least one job, then runs everything pending.
  int runPendingFor(int timeoutMs);
  // Number of queued jobs not yet run.
  int pending() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::dispatch
