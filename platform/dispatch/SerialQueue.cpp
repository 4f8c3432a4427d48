#include "platform/dispatch/SerialQueue.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::dispatch {

struct SerialQueue::Impl {
  std::string label;
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::function<void()>> jobs;
  bool stopping = false;
  std::thread worker;  // declared last: started once the rest exists

  void run() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return stopping || !jobs.empty(); });
        // Stopping still runs what was queued (including work queued by those jobs).
        if (jobs.empty())
          return;
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      job();
    }
  }

  void push(std::function<void()> fn) {
    {
      std::lock_guard lock(m);
      jobs.push_back(std::move(fn));
    }
    // Woken after the lock is let go: a worker woken under it would only block on the lock
    // and need waking a second time.
    cv.notify_one();
  }

  bool onWorker() const { return std::this_thread::get_id() == worker.get_id(); }
};

SerialQueue::SerialQueue(std::string label) : impl_(std::make_unique<Impl>()) {
  impl_->label = std::move(label);
  impl_->worker = std::thread([impl = impl_.get()] { impl->run(); });
  // Thread names help in debuggers and crash reports; Linux allows 15 characters.
  pthread_setname_np(impl_->worker.native_handle(), impl_->label.substr(0, 15).c_str());
}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard lock(impl_->m);
    impl_->stopping = true;
    impl_->cv.notify_all();
  }
  // A queue must not be destroyed by one of its own jobs: the worker cannot join itself.
  impl_->worker.join();
}

void SerialQueue::async(std::function<void()> fn) {
  impl_->push(std::move(fn));
}

void SerialQueue::sync(std::function<void()> fn) {
  if (impl_->onWorker()) {
    fn();
    return;
  }
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  impl_->push([&] {
    fn();
    std::lock_guard lock(m);
    done = true;
    cv.notify_one();
  });
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return done; });
}

void SerialQueue::drain() {
  // From the worker itself every earlier job has already run or is the current one.
  if (impl_->onWorker())
    return;
  sync([] {});
}

bool SerialQueue::drainFor(std::chrono::milliseconds limit) {
  if (impl_->onWorker())
    return true;
  struct Done {
    std::mutex m;
    std::condition_variable cv;
    bool reached = false;
  };
  // Shared with the job: a wait that gives up leaves the job something to write to.
  auto done = std::make_shared<Done>();
  impl_->push([done] {
    std::lock_guard lock(done->m);
    done->reached = true;
    done->cv.notify_all();
  });
  std::unique_lock lock(done->m);
  return done->cv.wait_for(lock, limit, [&] { return done->reached; });
}

void SerialQueue::finishOrAbandon(std::unique_ptr<SerialQueue> queue,
                                  std::chrono::milliseconds limit) {
  if (!queue || queue->drainFor(limit))
    return;
  // Kept where it can still be reached, and never destroyed: destroying it would join it.
  static auto* abandoned = new std::vector<std::unique_ptr<SerialQueue>>;
  static std::mutex abandonedMutex;
  std::lock_guard lock(abandonedMutex);
  abandoned->push_back(std::move(queue));
}

const std::string& SerialQueue::label() const {
  return impl_->label;
}

}  // namespace platform::dispatch
