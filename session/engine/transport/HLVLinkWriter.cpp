#include "session/engine/transport/HLVLinkWriter.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stop_token>
#include <utility>

#include "session/engine/EngineInternal.h"
#include "session/engine/transport/HLVThreadName.h"

namespace session {

struct HLVLinkWriter::Outcome {
  std::stop_source done;  // requested once the message is written or dropped
  std::atomic<bool> written{false};
};

struct HLVLinkWriter::Queued {
  HLVLinkWriter::Message parts;
  bool secApplied = true;
  std::uint64_t number = 0;
  std::shared_ptr<HLVLinkWriter::Outcome> outcome;
};

struct HLVLinkWriter::State {
  std::shared_ptr<HLVSocketReader> link;
  std::shared_ptr<platform::dispatch::Clock> clock;
  Duration writeLimit{0};
  std::mutex mutex;
  std::condition_variable_any wake;  // the thread waits for work
  std::condition_variable settled;   // drain() waits for nothing left
  std::deque<Queued> pending;
  std::uint64_t nextNumber = 1;
  std::uint64_t writing = 0;  // the message being written, 0 for none
  bool givenUp = false;
  bool stopped = false;
  // The watch, armed while a message waits or is being written: the link's byte count
  // when last seen moving, and since when it has stood still.
  platform::dispatch::Clock::TimerId watch = 0;
  std::uint64_t seenMoved = 0;
  Duration stillSince{0};

  // Call with mutex held: a message has gone out or the link was seen moving.
  void moved() {
    seenMoved = link->bytesMoved();
    stillSince = clock->elapsed();
  }

  // Call with mutex held.
  void disarm() {
    if (watch != 0)
      clock->cancel(std::exchange(watch, 0));
  }

  // Settles messages taken out of the queue unwritten.
  void drop(std::deque<Queued>& items) {
    for (Queued& item : items) {
      if (item.outcome)
        item.outcome->done.request_stop();
    }
    items.clear();
  }

  void giveUp(const char* reason) {
    std::deque<Queued> dropped;
    {
      std::lock_guard lock(mutex);
      if (givenUp)
        return;
      givenUp = true;
      dropped.swap(pending);
      disarm();
    }
    settled.notify_all();
    drop(dropped);
    engine::viewerLog(std::string("link writer : ") + reason + " : link shut down");
    // Wakes whoever is stuck writing on the link and the session's reader.
    link->shutdownLink();
  }

  // The watch's look: a link that has moved since the last look is working, however
  // slowly; one that has stood still for the limit is given up.
  void check() {
    {
      std::lock_guard lock(mutex);
      if (watch == 0 || givenUp || stopped)
        return;
      if (link->bytesMoved() != seenMoved) {
        moved();
        return;
      }
      if (clock->elapsed() - stillSince < writeLimit)
        return;
    }
    giveUp("the link moved nothing in time");
  }
};

HLVLinkWriter::Message HLVLinkWriter::typed(std::uint8_t type, std::vector<std::uint8_t> body) {
  Message message;
  message.push_back({type});
  message.push_back(std::move(body));
  return message;
}

HLVLinkWriter::HLVLinkWriter(std::shared_ptr<HLVSocketReader> link, Duration writeLimit)
    : link_(std::move(link)), writeLimit_(writeLimit), state_(std::make_shared<State>()) {
  state_->link = link_;
  state_->clock = platform::dispatch::Clock::sharedHandle();
  state_->writeLimit = writeLimit_;
  thread_ = std::jthread([this](std::stop_token stop) {
    nameCurrentThread("linkWriter");
    run(stop);
  });
}

HLVLinkWriter::~HLVLinkWriter() {
  stop();
}

bool HLVLinkWriter::enqueue(Message message, bool secApplied, std::shared_ptr<Outcome> outcome) {
  if (!link_)
    return false;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->stopped && !state_->givenUp) {
      Queued item;
      item.parts = std::move(message);
      item.secApplied = secApplied;
      item.number = state_->nextNumber++;
      item.outcome = std::move(outcome);
      if (state_->watch == 0) {
        // The writer was idle: the link's stillness is counted from now. The clock runs
        // its callbacks without its own lock held, so arming under ours is safe; the
        // callback holds the state only as long as it runs.
        state_->moved();
        std::weak_ptr<State> weak = state_;
        state_->watch =
            state_->clock->schedule(std::min(kProgressCheck, writeLimit_), true, [weak] {
              if (auto state = weak.lock())
                state->check();
            });
      }
      state_->pending.push_back(std::move(item));
      state_->wake.notify_all();
      return true;
    }
  }
  if (outcome)
    outcome->done.request_stop();
  engine::viewerLog("link writer : link given up or ended: message not sent");
  return false;
}

bool HLVLinkWriter::write(Message message, bool secApplied) {
  return enqueue(std::move(message), secApplied, nullptr);
}

bool HLVLinkWriter::writeAndWait(Message message, Duration wait, bool secApplied) {
  auto outcome = std::make_shared<Outcome>();
  if (!enqueue(std::move(message), secApplied, outcome))
    return false;
  if (state_->clock->sleepUnlessStopped(wait, outcome->done.get_token())) {
    giveUp("the last message was not written in time");
    return false;
  }
  return outcome->written;
}

void HLVLinkWriter::run(std::stop_token stop) {
  for (;;) {
    Queued item;
    {
      std::unique_lock lock(state_->mutex);
      if (!state_->wake.wait(lock, stop, [this] { return !state_->pending.empty(); }))
        return;
      item = std::move(state_->pending.front());
      state_->pending.pop_front();
      state_->writing = item.number;
    }
    bool written = true;
    {
      // The whole message under the link's lock, part by part as the host reads them.
      std::lock_guard message(link_->messageLock());
      for (const auto& part : item.parts) {
        if (part.empty())
          continue;
        if (link_->writeExact(part.data(), static_cast<std::int32_t>(part.size()),
                              item.secApplied) <= 0) {
          written = false;
          break;
        }
      }
    }
    {
      std::lock_guard lock(state_->mutex);
      state_->writing = 0;
      if (state_->pending.empty())
        state_->disarm();
      else
        state_->moved();
    }
    state_->settled.notify_all();
    if (item.outcome) {
      item.outcome->written = written;
      item.outcome->done.request_stop();
    }
    // A message cut short leaves the host reading the rest of the stream out of step:
    // nothing may follow it.
    if (!written)
      giveUp("a message could not be written");
  }
}

void HLVLinkWriter::giveUp(const char* reason) {
  if (link_)
    state_->giveUp(reason);
}

bool HLVLinkWriter::linkGivenUp() const {
  std::lock_guard lock(state_->mutex);
  return state_->givenUp;
}

void HLVLinkWriter::stop() {
  std::deque<Queued> dropped;
  bool midMessage = false;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->stopped) {
      state_->stopped = true;
      dropped.swap(state_->pending);
      midMessage = state_->writing != 0;
      state_->disarm();
    }
  }
  state_->settled.notify_all();
  state_->drop(dropped);
  if (midMessage)
    link_->shutdownLink();
  thread_.request_stop();
  if (thread_.joinable())
    thread_.join();
}

void HLVLinkWriter::drain() {
  std::unique_lock lock(state_->mutex);
  state_->settled.wait(lock, [&] { return state_->pending.empty() && state_->writing == 0; });
}

std::size_t HLVLinkWriter::waitingMessages() const {
  std::lock_guard lock(state_->mutex);
  return state_->pending.size();
}

}  // namespace session
