#pragma once
// The one writer of the messages that go straight onto the session link instead of
// through the send queue: chat texts and notices, the closing byte and the key prompt's
// exit message, monitor switches, the file-transfer notices, the web-session-id request.
// A caller hands a message over and returns at once, whatever the link does; the writer's
// own thread writes the messages in the order they were handed over, each whole under the
// link's message lock, so that none lands inside the send queue's or the set-up's messages.
//
// While a message waits or is being written, a link that moves no byte for the write limit
// is given up: the link is shut down, which frees every call stuck on it (the send queue's
// too) and wakes the session's reader, whose loop then treats the link as lost and
// reconnects. Messages handed over afterwards are dropped. Any writer's bytes count, so a
// message waiting behind a long one of the send queue on a slow but working link never
// costs the link. The watch runs on the shared clock's timers.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "session/engine/transport/HLVSocketReader.h"

namespace session {

class HLVLinkWriter {
 public:
  using Duration = platform::dispatch::Clock::Duration;
  // A link that has moved nothing this long while a message of ours waits means a host that
  // no longer reads. The direct link's own send time-out is as long.
  static constexpr Duration kWriteLimit{20000};
  // How often the watch looks at the link's progress while a message waits.
  static constexpr Duration kProgressCheck{1000};

  // One message: each part is one write call on the link, so over the relay one WebSocket
  // message each, as the host reads them.
  using Message = std::vector<std::vector<std::uint8_t>>;
  // A typed message: the type byte, then the body (which may begin with the type again).
  static Message typed(std::uint8_t type, std::vector<std::uint8_t> body);

  // Starts the writer's thread for the link.
  explicit HLVLinkWriter(std::shared_ptr<HLVSocketReader> link, Duration writeLimit = kWriteLimit);
  // stop().
  ~HLVLinkWriter();
  HLVLinkWriter(const HLVLinkWriter&) = delete;
  HLVLinkWriter& operator=(const HLVLinkWriter&) = delete;

  // Any thread; never waits on the link. False when the message was not taken: the writer
  // has stopped or has given the link up (the message is then dropped).
  bool write(Message message, bool secApplied = true);
  // Hands the message over and waits on the clock until it is written, at most `wait`
  // (for the last message of a session, which must leave before the process does). When
  // it has not gone out by then the link is given up at once. True when written.
  bool writeAndWait(Message message, Duration wait, bool secApplied = true);
  // Ends the writer: drops what waits, shuts the link down when a message is still being
  // written on it (the link is going away, and the join must not wait on it), and joins
  // the thread. Later messages are dropped.
  void stop();

  // Shuts the link down (once) and drops every message not yet written; the reason goes
  // to the viewer log.
  void giveUp(const char* reason);
  bool linkGivenUp() const;
  const std::shared_ptr<HLVSocketReader>& link() const { return link_; }

  // Tests: waits until everything handed over so far is written or dropped; the messages
  // handed over that the thread has not begun.
  void drain();
  std::size_t waitingMessages() const;

 private:
  struct State;
  struct Outcome;
  struct Queued;
  bool enqueue(Message message, bool secApplied, std::shared_ptr<Outcome> outcome);
  void run(std::stop_token stop);

  const std::shared_ptr<HLVSocketReader> link_;
  const Duration writeLimit_;
  std::shared_ptr<State> state_;  // shared with the timers, which may outlive the writer
  std::jthread thread_;
};

}  // namespace session
