#pragma once
// The session's one outgoing queue: events are sent one at a time, in the order they were
// queued, on a worker thread of the queue's own. It lives for the whole process and
// survives reconnections.
#include <deque>
#include <memory>
#include <mutex>

#include "session/engine/protocol/HLVEventOperation.h"
#include "session/engine/protocol/HLVIOEvent.h"

namespace platform::dispatch {
class SerialQueue;
}

namespace session {

class HLVMessageQueue {
 public:
  // Made on first use.
  static HLVMessageQueue& sharedHLVMessageQueue();
  // Tests: a fresh shared queue (the previous one drops what waits and is joined).
  static void resetForTests();

  HLVMessageQueue();
  // Drops what waits, lets the running send finish and joins the worker.
  ~HLVMessageQueue();
  HLVMessageQueue(const HLVMessageQueue&) = delete;
  HLVMessageQueue& operator=(const HLVMessageQueue&) = delete;

  // Any thread. Wraps the event in an operation and queues it; nullptr is ignored.
  void enqueEvent(std::unique_ptr<HLVIOEvent> event);
  // Cancels every queued operation: those not yet started do nothing when their turn
  // comes; the one being sent finishes.
  void invalidateAllEvents();
  // Waits until every operation queued before the call has run (tests, the exit path).
  // Not from a sendEvent.
  void waitUntilAllOperationsAreFinished();

 private:
  void run(const std::shared_ptr<HLVEventOperation>& operation);

  std::mutex mutex_;
  // Queued and not finished, oldest first: what invalidateAllEvents reaches.
  std::deque<std::shared_ptr<HLVEventOperation>> pending_;
  std::unique_ptr<platform::dispatch::SerialQueue> worker_;  // last: stopped first
};

}  // namespace session
