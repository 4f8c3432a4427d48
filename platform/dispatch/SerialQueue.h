#pragma once
// A named serial queue: jobs run one at a time, in order, on one worker thread.
#include <functional>
#include <memory>
#include <string>

namespace platform::dispatch {

class SerialQueue {
 public:
  explicit SerialQueue(std::string label);
  // Runs every job already queued, then joins the worker.
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  void async(std::function<void()> fn);
  // Queues fn and waits for it (runs inline when called from this queue's own worker).
  void sync(std::function<void()> fn);
  // Waits until every job queued before this call has run.
  void drain();
  const std::string& label() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::dispatch
