#pragma once
// The session's one outgoing queue: events are sent one at a time, in the order they were
// queued, on a worker thread of the queue's own. It lives for the whole process and
// survives reconnections.
//
// When the link stalls the queue stays bounded. While the link keeps up every frame gets
// its own acknowledgement (the host may count them); once a stall has let a second's worth
// pile up, further ones merge into those waiting. Once more pointer moves wait than a link
// can usefully catch up with, the oldest waiting pure move goes: one whose waiting pointer
// messages before and after carry its own buttons. Presses, releases, the last position of
// a drag and wheel steps are never lost. Every other message waits its turn.
#include <cstddef>
#include <deque>
#include <limits>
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

  static constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();
  struct Limits {
    std::size_t waitingPointerMoves = 256;
    std::size_t waitingAcknowledgements = 60;  // a second of frames at the fastest rate
  };
  static constexpr Limits kUnboundedLimits{kUnbounded, kUnbounded};

  HLVMessageQueue() : HLVMessageQueue(Limits{}) {}
  explicit HLVMessageQueue(Limits limits);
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

  // Observations for tests: operations waiting (not started), and how many were merged
  // or dropped by the bound so far.
  std::size_t waitingOperations();
  std::size_t mergedAcknowledgements();
  std::size_t droppedPointerMoves();

 private:
  // The worker's one job while anything waits: sends the oldest waiting operation until
  // none is left.
  void sendWaiting();
  // Drops the oldest pure pointer move, if one waits; call with mutex_ held.
  void dropOldestPointerMove();

  const Limits limits_;
  std::mutex mutex_;
  // Queued and not started, oldest first: what invalidateAllEvents reaches.
  std::deque<std::shared_ptr<HLVEventOperation>> pending_;
  bool sending_ = false;  // a sendWaiting job is queued or running
  std::size_t waitingAcknowledgements_ = 0;
  std::size_t waitingPointerMessages_ = 0;
  std::size_t mergedAcknowledgements_ = 0;
  std::size_t droppedPointerMoves_ = 0;
  std::unique_ptr<platform::dispatch::SerialQueue> worker_;  // last: stopped first
};

}  // namespace session
