#include "session/engine/protocol/HLVMessageQueue.h"

#include <iterator>
#include <typeinfo>
#include <utility>

#include "platform/dispatch/SerialQueue.h"
#include "session/engine/protocol/HLVSessionEvents.h"

namespace session {
namespace {

struct Shared {
  std::mutex mutex;
  std::unique_ptr<HLVMessageQueue> queue;
};

// Made on first use, after start-up has made the log writers the senders use, so that at
// exit it is destroyed (and its worker joined) before them.
Shared& shared() {
  static Shared s;
  return s;
}

}  // namespace

HLVMessageQueue& HLVMessageQueue::sharedHLVMessageQueue() {
  Shared& s = shared();
  std::lock_guard lock(s.mutex);
  if (!s.queue)
    s.queue = std::make_unique<HLVMessageQueue>();
  return *s.queue;
}

void HLVMessageQueue::resetForTests() {
  std::unique_ptr<HLVMessageQueue> old;
  {
    Shared& s = shared();
    std::lock_guard lock(s.mutex);
    old = std::move(s.queue);
  }
  // Destroyed outside the lock: its worker may still be sending.
}

namespace {

// The pointer message is the base event itself; every other message is a subclass.
bool isPointerMessage(const HLVIOEvent& event) {
  return typeid(event) == typeid(HLVIOEvent);
}

// Masks of one wheel step up or down.
bool isWheelMask(std::int32_t mask) {
  return (mask & (8 | 16)) != 0;
}

bool isAcknowledgement(const HLVIOEvent& event) {
  return dynamic_cast<const HLVFrameRcvAckEvent*>(&event) != nullptr;
}

}  // namespace

HLVMessageQueue::HLVMessageQueue(Limits limits)
    : limits_(limits),
      worker_(std::make_unique<platform::dispatch::SerialQueue>("HLVMessageQueue")) {}

HLVMessageQueue::~HLVMessageQueue() {
  invalidateAllEvents();
  // Lets the running send finish and joins the worker.
  worker_.reset();
}

void HLVMessageQueue::enqueEvent(std::unique_ptr<HLVIOEvent> event) {
  if (!event)
    return;
  auto operation = std::make_shared<HLVEventOperation>(std::move(event));
  {
    std::lock_guard lock(mutex_);
    if (isAcknowledgement(*operation->eventToPerform())) {
      if (waitingAcknowledgements_ >= limits_.waitingAcknowledgements) {
        // The waiting acknowledgements answer for this frame too.
        ++mergedAcknowledgements_;
        return;
      }
      ++waitingAcknowledgements_;
    } else if (isPointerMessage(*operation->eventToPerform())) {
      ++waitingPointerMessages_;
    }
    pending_.push_back(std::move(operation));
    if (waitingPointerMessages_ > limits_.waitingPointerMoves)
      dropOldestPointerMove();
    if (std::exchange(sending_, true))
      return;
  }
  // The sender is started once the lock is let go, so that it does not wake only to wait
  // for it (each wake-up of another thread costs the enqueuing thread, which is the video
  // reader for a frame's acknowledgement).
  worker_->async([this] { sendWaiting(); });
}

void HLVMessageQueue::dropOldestPointerMove() {
  // A message is a pure move when the pointer messages either side of it carry the same
  // buttons: the host then sees the same presses and releases without it, only a coarser
  // path. The first waiting one is kept as well: what went before it has left already.
  // Wheel steps each scroll once, so none of them is ever a move.
  auto pointerAfter = [this](auto it) {
    for (++it; it != pending_.end(); ++it) {
      if (isPointerMessage(*(*it)->eventToPerform()))
        return it;
    }
    return it;
  };
  auto previous = pending_.end();
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (!isPointerMessage(*(*it)->eventToPerform())) {
      ++it;
      continue;
    }
    const auto next = pointerAfter(it);
    if (next == pending_.end())
      return;  // the newest: where the pointer is now
    const std::int32_t mask = (*it)->eventToPerform()->eventButton() & 0xFF;
    if (previous != pending_.end() && !isWheelMask(mask) &&
        ((*previous)->eventToPerform()->eventButton() & 0xFF) == mask &&
        ((*next)->eventToPerform()->eventButton() & 0xFF) == mask) {
      (*it)->cancel();
      pending_.erase(it);
      --waitingPointerMessages_;
      ++droppedPointerMoves_;
      return;
    }
    previous = it;
    it = next;
  }
}

void HLVMessageQueue::sendWaiting() {
  for (;;) {
    std::shared_ptr<HLVEventOperation> operation;
    {
      std::lock_guard lock(mutex_);
      if (pending_.empty()) {
        sending_ = false;
        return;
      }
      operation = std::move(pending_.front());
      pending_.pop_front();
      HLVIOEvent* event = operation->eventToPerform();
      if (isAcknowledgement(*event))
        --waitingAcknowledgements_;
      else if (isPointerMessage(*event))
        --waitingPointerMessages_;
    }
    operation->main();
  }
}

void HLVMessageQueue::invalidateAllEvents() {
  std::deque<std::shared_ptr<HLVEventOperation>> cancelled;  // released after unlocking
  std::lock_guard lock(mutex_);
  for (const auto& operation : pending_)
    operation->cancel();
  cancelled.swap(pending_);
  waitingAcknowledgements_ = 0;
  waitingPointerMessages_ = 0;
}

void HLVMessageQueue::waitUntilAllOperationsAreFinished() {
  worker_->drain();
}

std::size_t HLVMessageQueue::waitingOperations() {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

std::size_t HLVMessageQueue::mergedAcknowledgements() {
  std::lock_guard lock(mutex_);
  return mergedAcknowledgements_;
}

std::size_t HLVMessageQueue::droppedPointerMoves() {
  std::lock_guard lock(mutex_);
  return droppedPointerMoves_;
}

}  // namespace session
