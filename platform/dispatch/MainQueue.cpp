/*
 * Runs work on one main thread, through a queue kept in a process-wide slot. The Qt queue posts to
 * the application object's event loop, while the manual one stores jobs until runPending() is
 * called. In both, sync() on the main thread runs the work directly, because waiting there for a
 * queued job would deadlock.
 */
#include "platform/dispatch/MainQueue.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace platform::dispatch {

namespace {

class QtMainQueue : public MainQueue {
 public:
  QtMainQueue() : creator_(QThread::currentThread()) {}

  void async(std::function<void()> fn) override {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
      qWarning("MainQueue: no QCoreApplication; queued work dropped");
      return;
    }
    // Queued even when the caller is on the main thread, so fn never runs inside async().
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
  }

  void sync(std::function<void()> fn) override {
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application there is no main loop to hand the work to, so the caller's
    // thread is the only one that can run it.
    if (isMainThread() || !app) {
      fn();
      return;
    }
    QMetaObject::invokeMethod(app, std::move(fn), Qt::BlockingQueuedConnection);
  }

  bool isMainThread() const override {
    // Looked up on each call, because the application may be created after this queue.
    QCoreApplication* app = QCoreApplication::instance();
    QThread* main = app ? app->thread() : creator_;
    return QThread::currentThread() == main;
  }

 private:
  // Counts as the main thread only while no application exists; not owned.
  QThread* creator_;
};

std::mutex& mainQueueMutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<MainQueue>& mainQueueSlot() {
  static std::shared_ptr<MainQueue> q;
  return q;
}

}  // namespace

// The slot is filled on first use, and again after setShared(nullptr). The lock covers only the
// lookup, so the reference is valid only as long as something still owns the queue.
MainQueue& MainQueue::shared() {
  std::lock_guard lock(mainQueueMutex());
  auto& slot = mainQueueSlot();
  if (!slot)
    slot = makeQtMainQueue();
  return *slot;
}

void MainQueue::setShared(std::shared_ptr<MainQueue> queue) {
  std::lock_guard lock(mainQueueMutex());
  mainQueueSlot() = std::move(queue);
}

std::shared_ptr<MainQueue> makeQtMainQueue() {
  return std::make_shared<QtMainQueue>();
}

// ---- ManualMainQueue --------------------------------------------------------------------

namespace {

// Releases a sync() caller once its job has run, or once the job is dropped unrun
// because the queue died.
struct SyncSignal {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  // Normally runs twice for one job, after the work and again when the guard dies; the second call
  // changes nothing.
  void release() {
    std::lock_guard lock(m);
    done = true;
    cv.notify_all();
  }
};

// Signals from its destructor, so a job destroyed without running still frees its waiter. Jobs
// share one instance through a shared_ptr, since std::function needs copyable callables and a
// copied guard would signal too early.
struct ReleaseOnDrop {
  explicit ReleaseOnDrop(std::shared_ptr<SyncSignal> s) : signal(std::move(s)) {}
  ~ReleaseOnDrop() { signal->release(); }
  ReleaseOnDrop(const ReleaseOnDrop&) = delete;
  ReleaseOnDrop& operator=(const ReleaseOnDrop&) = delete;
  std::shared_ptr<SyncSignal> signal;
};

}  // namespace

struct ManualMainQueue::Impl {
  // The thread that constructs the queue counts as the main one.
  std::thread::id mainThread = std::this_thread::get_id();
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::function<void()>> jobs;
};

ManualMainQueue::ManualMainQueue() : impl_(std::make_unique<Impl>()) {}

ManualMainQueue::~ManualMainQueue() {
  // Declared outside the inner block so that the jobs die after the unlock but while impl_ still
  // exists.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(impl_->m);
    dropped.swap(impl_->jobs);
  }
  // Destroying the jobs releases any sync() waiter outside our lock.
}

void ManualMainQueue::async(std::function<void()> fn) {
  std::lock_guard lock(impl_->m);
  impl_->jobs.push_back(std::move(fn));
  impl_->cv.notify_all();
}

void ManualMainQueue::sync(std::function<void()> fn) {
  if (isMainThread()) {
    fn();
    return;
  }
  auto signal = std::make_shared<SyncSignal>();
  auto guard = std::make_shared<ReleaseOnDrop>(signal);
  async([fn = std::move(fn), guard]() mutable {
    fn();
    guard->signal->release();
  });
  // Were this reference kept, the guard would outlive a dropped job and the wait below would never
  // end.
  guard.reset();
  // From here on only signal is used, which this frame co-owns, so the wait can outlast the queue
  // itself.
  std::unique_lock lock(signal->m);
  signal->cv.wait(lock, [&] { return signal->done; });
}

bool ManualMainQueue::isMainThread() const {
  return std::this_thread::get_id() == impl_->mainThread;
}

// Also runs jobs that are queued meanwhile: with A and B waiting, if A queues C, the order is A,
// B, C and the result 3.
int ManualMainQueue::runPending() {
  int ran = 0;
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard lock(impl_->m);
      if (impl_->jobs.empty())
        break;
      // Taken off the queue before it runs, and run unlocked, so that a job can call async() or
      // pending() without deadlock.
      job = std::move(impl_->jobs.front());
      impl_->jobs.pop_front();
    }
    job();
    ++ran;
  }
  return ran;
}

int ManualMainQueue::pending() const {
  std::lock_guard lock(impl_->m);
  return static_cast<int>(impl_->jobs.size());
}

int ManualMainQueue::runPendingFor(int timeoutMs) {
  {
    std::unique_lock lock(impl_->m);
    // Waits only for the first job. On timeout the drain below finds nothing, unless a job has
    // just arrived, and returns 0. The lock's block ends first because runPending() takes the same
    // mutex.
    impl_->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                       [&] { return !impl_->jobs.empty(); });
  }
  return runPending();
}

}  // namespace platform::dispatch
