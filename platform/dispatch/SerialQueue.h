#pragma once
// A named serial queue: jobs run one at a time, in order, on one worker thread.
#include <chrono>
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
  // drain(), but for at most limit: whether every such job has run.
  bool drainFor(std::chrono::milliseconds limit);
  // The end of a queue whose jobs may wait on something outside the program (the keyring
  // asking the user, say): its jobs get limit to finish; a queue still busy then is left
  // to run on, never joined, so that quitting does not wait on it. Its jobs must hold
  // nothing that ends with the caller (weak handles only).
  static void finishOrAbandon(std::unique_ptr<SerialQueue> queue,
                              std::chrono::milliseconds limit);
  const std::string& label() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::dispatch
