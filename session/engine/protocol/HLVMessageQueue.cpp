#include "session/engine/protocol/HLVMessageQueue.h"

#include "platform/dispatch/SerialQueue.h"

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

HLVMessageQueue::HLVMessageQueue()
    : worker_(std::make_unique<platform::dispatch::SerialQueue>("HLVMessageQueue")) {}

HLVMessageQueue::~HLVMessageQueue() {
  invalidateAllEvents();
  // Runs the cancelled leftovers (each returns at once) and joins the worker.
  worker_.reset();
}

void HLVMessageQueue::enqueEvent(std::unique_ptr<HLVIOEvent> event) {
  if (!event)
    return;
  auto operation = std::make_shared<HLVEventOperation>(std::move(event));
  std::lock_guard lock(mutex_);
  pending_.push_back(operation);
  // Queued under the lock so that the worker's order is the order of pending_.
  worker_->async([this, operation] { run(operation); });
}

void HLVMessageQueue::run(const std::shared_ptr<HLVEventOperation>& operation) {
  operation->main();
  std::lock_guard lock(mutex_);
  // The worker runs operations in queue order, so a finished one is the oldest pending
  // one unless invalidateAllEvents has emptied the list meanwhile.
  if (!pending_.empty() && pending_.front() == operation)
    pending_.pop_front();
}

void HLVMessageQueue::invalidateAllEvents() {
  std::lock_guard lock(mutex_);
  for (const auto& operation : pending_)
    operation->cancel();
  pending_.clear();
}

void HLVMessageQueue::waitUntilAllOperationsAreFinished() {
  worker_->drain();
}

}  // namespace session
