#pragma once
// Keeps a WebSocket to the broker open for as long as its owner wants it: a loop on a
// thread the object owns connects, pumps, hands each received text to the delegate and
// reconnects after a pause when the connection fails or ends. Other threads send, drop
// the current connection (the loop replaces it) or stop the loop.
#include <functional>
#include <memory>
#include <string>

#include "platform/dispatch/Clock.h"

namespace viewer {

class HLVWebSocketDelegate {
 public:
  virtual ~HLVWebSocketDelegate() = default;
  // On the loop's thread; a message that is not UTF-8 arrives as the empty text.
  virtual void didReceiveSocketMessage(const std::string& message) = 0;
  // On the loop's thread, once, when a loop with a failure limit gives up: the owner learns
  // which socket ended, which the bus announcement cannot tell it.
  virtual void didGiveUp() {}
};

class HLVWebSocket {
 public:
  // Pauses run on clock (the shared one by default) so tests drive them.
  explicit HLVWebSocket(platform::dispatch::Clock* clock = nullptr);
  virtual ~HLVWebSocket();  // stops and joins the loop
  HLVWebSocket(const HLVWebSocket&) = delete;
  HLVWebSocket& operator=(const HLVWebSocket&) = delete;

  void setDelegate(std::weak_ptr<HLVWebSocketDelegate> delegate);
  // Starts the loop on the object's own thread and returns at once; a loop already
  // running is stopped, and the new loop waits on its thread for the old one to end
  // before it connects, so one object never holds two connections.
  void startConnection(const std::string& url);
  // Closes the connection and ends the loop; an ongoing pause ends at once. Does not
  // wait for the thread (the destructor or join() does).
  void stopConnection();
  // Waits until the loop has ended. From the loop's own thread (the delegate) it does
  // not wait: a stopped loop ends by itself there.
  void join();
  // Closes the current connection only; the loop opens a new one after its pause.
  void closeWSSocket();
  // Sends one text message when connected; dropped (and logged) otherwise.
  void sendMessage(const std::string& text);

  bool isConnected() const;
  bool shouldKeepConnection() const;

  // Where the loop's log lines go (standard error unless set); tests read them here. The
  // lines never carry the URL's query or a message's content.
  using LogSink = std::function<void(const std::string& line)>;
  static void setLogSink(LogSink sink);

 protected:
  // failureLimit > 0: the loop gives up after that many failed connects in all.
  HLVWebSocket(platform::dispatch::Clock* clock, long failureLimit);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace viewer
