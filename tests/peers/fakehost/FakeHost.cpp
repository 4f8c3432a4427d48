/*
 * Plays a scripted host: it accepts viewers on a TCP port or waits for them at a relay, leads each
 * through the set-up, then logs, decodes and answers what they send. Each connection has a thread
 * in runSession, which calls setup and then reads until the link ends; streams and host
 * information are sent from threads of their own. mutex_ guards the logs, the lists and stopping_,
 * and changed_ is notified after changes so that waiters look again. Sending takes the
 * connection's writeMutex instead. stop() wakes the blocked threads and joins them before the
 * descriptors go.
 */
#include "tests/peers/fakehost/FakeHost.h"
#include "tests/peers/fakehost/HostSocket.h"
#include "tests/peers/fakehost/InputLog.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace halvane::test {
namespace {

using hostsocket::be32;
using hostsocket::frame;
using hostsocket::kMaxRelayUnit;
using hostsocket::openTcp;
using hostsocket::readFrame;
using hostsocket::recvAll;
using hostsocket::sendAll;

Bytes bytesOf(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

std::string hex(std::uint8_t b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", b);
  return buf;
}

// Strict reading of "RFB %03d.%03d\n".
bool parseVersion(const std::string& text, int& major, int& minor) {
  // Reads three digits from `at`, or gives -1 when one is not a digit. It does no length check of
  // its own, so it may be called only after the test of the size below.
  auto digits = [&](std::size_t at) {
    int v = 0;
    for (std::size_t i = at; i < at + 3; ++i) {
      if (text[i] < '0' || text[i] > '9')
        return -1;
      v = v * 10 + (text[i] - '0');
    }
    return v;
  };
  // The 12 characters are "RFB ", three digits, a dot, three digits and a line feed: "RFB
  // 003.008\n" gives 3 and 8. When this shape is wrong, major and minor keep the caller's values.
  if (text.size() != 12 || text.compare(0, 4, "RFB ") != 0 || text[7] != '.' || text[11] != '\n')
    return false;
  major = digits(4);
  minor = digits(8);
  return major >= 0 && minor >= 0;
}

}  // namespace

// Shared by connections_ and by the threads that work on the link. The descriptor is closed only
// when the last holder lets go, so its number cannot be given to another socket while a thread may
// still write to it.
struct FakeHost::Connection : std::enable_shared_from_this<FakeHost::Connection> {
  std::size_t index = 0;
  int fd = -1;
  bool relay = false;     // fixed before the connection's thread starts
  HostConnectionLog log;  // guarded by FakeHost::mutex_
  // Decodes the session traffic; fed and read under FakeHost::mutex_.
  ViewerMessageDecoder decoder{[this](const nlohmann::json& m) { decoded.push_back(m); }};
  std::vector<nlohmann::json> decoded;  // what the last feed produced
  // Keeps the bytes of one message together when the session, a stream, the host information and a
  // test send at the same time.
  std::mutex writeMutex;
  // Host information, under FakeHost::mutex_: a thread sends it; each turn from off to on
  // starts a round.
  bool hostInfoRunning = false;
  // Lets the sending thread notice an off and on again that both happened between two of its looks
  // at hostInfoOn.
  std::uint64_t hostInfoRound = 0;
  ~Connection() {
    if (fd >= 0)
      ::close(fd);
  }
};

// The host's view of one link: a read takes one field of the set-up (LAN: exactly n bytes
// of the stream; relay: one unit, which must hold exactly n bytes).
class FakeHost::Link {
 public:
  Link(FakeHost& host, Connection& c) : host_(host), c_(c) {}

  // Returns false when the link ended or when a relay unit has the wrong size; failure() then
  // tells which. On a LAN link the bytes may arrive in any number of pieces, while a relay unit of
  // 13 bytes where 12 are due is a fault.
  bool readField(std::size_t n, Bytes& out, const std::string& what) {
    if (!c_.relay) {
      out.resize(n);
      if (!recvAll(c_.fd, out.data(), n))
        return false;
      host_.received(c_, out);
      return true;
    }
    // The unit is logged before its size is checked, so a wrong one can still be seen in the
    // connection's log.
    if (!readUnit(out))
      return false;
    if (out.size() != n) {
      host_.fault(c_, "expected " + what + " as one unit of " + std::to_string(n) + " bytes, got " +
                          std::to_string(out.size()));
      faulted_ = true;
      return false;
    }
    return true;
  }

  // Why the last readField failed: the viewer broke the unit rule (the host then closes),
  // or the link ended.
  Outcome failure() const { return faulted_ ? Outcome::HostClose : Outcome::Ended; }

  // After the set-up: whatever arrives next (a stream chunk, or one unit).
  bool readAny(Bytes& out) {
    if (c_.relay)
      return readUnit(out);
    // Set to the full size on each call, because the previous call shrank the caller's buffer to
    // the bytes it received.
    out.resize(65536);
    for (;;) {
      ssize_t r = ::recv(c_.fd, out.data(), out.size(), 0);
      if (r < 0 && errno == EINTR)
        continue;
      // Zero is the orderly end of the stream, also after a shutdown from this side; a negative
      // value is an error. Both end the session's reading.
      if (r <= 0)
        return false;
      out.resize(static_cast<std::size_t>(r));
      host_.received(c_, out);
      return true;
    }
  }

  bool send(const Bytes& unit) { return host_.sendOn(c_, unit); }

 private:
  bool readUnit(Bytes& out) {
    if (!readFrame(c_.fd, out))
      return false;
    // Logging here also decodes the unit and sends the scripted answer, so both are finished
    // before the caller sees the data.
    host_.received(c_, out);
    return true;
  }

  FakeHost& host_;
  Connection& c_;
  bool faulted_ = false;
};

// Splits the video into messages once. Sessions then copy only the shared pointer, and the raw
// video is dropped so that they don't copy it as well.
FakeHost::FakeHost(FakeHostScript script) : script_(std::move(script)) {
  if (script_.stream && !script_.stream->messages) {
    StreamOptions& options = *script_.stream;
    options.messages = std::make_shared<const std::vector<HostMessage>>(
        hostmsg::videoMessages(options.annexB, options.form, options.packetsPerFrame));
    options.annexB = {};  // each session copies the options
  }
}

// The threads use this object, so they must be joined before its members go.
FakeHost::~FakeHost() {
  stop();
}

// The sink is later called with sinkMutex_ held, from whichever thread has something to report.
// Calls therefore never overlap, and a sink must not set a sink itself.
void FakeHost::setEventSink(std::function<void(const nlohmann::json&)> sink) {
  std::lock_guard<std::mutex> lock(sinkMutex_);
  sink_ = std::move(sink);
}

void FakeHost::setInputSink(std::function<void(const nlohmann::json&)> sink) {
  std::lock_guard<std::mutex> lock(sinkMutex_);
  inputSink_ = std::move(sink);
}

// Returns false with error_ set when the address or one of the socket calls fails. Descriptors
// opened by then stay in their members for stop() to close.
bool FakeHost::listen(const std::string& address, int port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) {
    error_ = "not an IPv4 address: " + address;
    return false;
  }
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  if (listenFd_ < 0 || setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      ::bind(listenFd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      ::listen(listenFd_, 16) != 0) {
    error_ = std::string("listen on ") + address + ":" + std::to_string(port) + ": " +
             std::strerror(errno);
    return false;
  }
  // With port 0 the system picks a free port, so the real number is read back from the socket.
  socklen_t len = sizeof sa;
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&sa), &len);
  port_ = ntohs(sa.sin_port);
  // Gives the accept thread's poll() something to wake on when stop() is called, as no viewer may
  // ever connect.
  wakeFd_ = eventfd(0, EFD_CLOEXEC);
  if (wakeFd_ < 0) {
    error_ = "eventfd failed";
    return false;
  }
  return startThread([this] { acceptLoop(); });
}

bool FakeHost::connectToRelay(int hostSidePort, const std::string& address) {
  int fd = openTcp(address, hostSidePort);
  if (fd < 0) {
    error_ =
        "cannot reach the relay's host side at " + address + ":" + std::to_string(hostSidePort);
    return false;
  }
  port_ = hostSidePort;
  // The thread takes over the descriptor. If it cannot start because the host is stopping, the
  // descriptor still belongs to this function and is closed here.
  if (!startThread([this, fd, address, hostSidePort] { relayWaiter(fd, address, hostSidePort); })) {
    ::close(fd);
    return false;
  }
  return true;
}

// Checks stopping_ under the lock with which stop() sets it, so no thread can join the list after
// stop() has begun to empty it.
bool FakeHost::startThread(std::function<void()> body) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_)
    return false;
  threads_.emplace_back(std::move(body));
  return true;
}

void FakeHost::acceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    int r = ::poll(fds, 2, -1);
    if (r < 0 && errno == EINTR)
      continue;
    // The wake count is never read, so the descriptor stays readable and the loop ends even if the
    // write came before this poll().
    if (r < 0 || (fds[1].revents & POLLIN))
      return;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
      continue;
    int one = 1;
    // Small writes go out at once instead of waiting for earlier data to be acknowledged, which
    // matters for the single fields and bytes of the set-up.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto c = std::make_shared<Connection>();
    c->fd = fd;
    {
      // One lock covers the index, the list entry and the thread. The index is thus the place in
      // connections_, and stop() finds either both the connection and its thread or neither.
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_)
        return;  // c closes the descriptor
      c->index = connections_.size();
      connections_.push_back(c);
      threads_.emplace_back([this, c] { runSession(c); });
    }
    changed_.notify_all();
  }
}

// Announces itself to the relay, waits for a viewer to be paired with it, puts a successor in the
// queue and then runs the session on this same thread.
void FakeHost::relayWaiter(int fd, std::string address, int port) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    // Listed while it waits, so that stop() can shut the socket down and end the blocking read of
    // the relay's answer.
    waitingFds_.push_back(fd);
  }
  Bytes answer;
  Bytes roleUnit = frame(bytesOf("session"));
  bool paired = sendAll(fd, roleUnit.data(), roleUnit.size()) && readFrame(fd, answer) &&
                answer == bytesOf("paired");
  std::shared_ptr<Connection> c;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Taken off the list before it is closed or handed on; otherwise stop() could shut down a
    // number that by then belongs to another socket.
    waitingFds_.erase(std::find(waitingFds_.begin(), waitingFds_.end(), fd));
    // stopping_ is tested again because stop() may already have gone through connections_, and a
    // connection added now would not be shut down.
    if (paired && !stopping_) {
      c = std::make_shared<Connection>();
      c->fd = fd;
      c->relay = true;
      c->log.relay = true;
      c->index = connections_.size();
      connections_.push_back(c);
    }
  }
  if (!c) {
    ::close(fd);
    return;
  }
  changed_.notify_all();
  // Keep one link waiting for the next viewer (a reconnection, or another test step).
  int next = openTcp(address, port);
  // During a stop no successor may start, and the new link is closed here because no thread has
  // taken it over.
  if (next >= 0 && !startThread([this, next, address, port] { relayWaiter(next, address, port); }))
    ::close(next);
  runSession(c);
}

void FakeHost::report(const Connection& c, nlohmann::json event) {
  std::lock_guard<std::mutex> lock(sinkMutex_);
  if (!sink_)
    return;
  event["connection"] = c.index;
  sink_(event);
}

// Logs and decodes under mutex_, then lets go of it before the sinks and the answers run, because
// react() takes the same lock and may block while sending.
void FakeHost::received(Connection& c, const Bytes& data) {
  std::vector<nlohmann::json> decoded;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    c.log.bytes.insert(c.log.bytes.end(), data.begin(), data.end());
    if (c.relay)
      c.log.units.push_back(data);
    // Set-up bytes stay out of the decoder, which would otherwise take them for input. What
    // arrives after a refused key is not decoded either, since setupDone stays false.
    if (c.log.setupDone) {
      c.log.sessionBytes.insert(c.log.sessionBytes.end(), data.begin(), data.end());
      c.decoded.clear();
      c.decoder.feed(data);
      for (auto& m : c.decoded) {
        m["connection"] = c.index;
        // The number of inputs logged so far, so the first message of a connection has seq 0 and
        // the next one 1.
        m["seq"] = c.log.inputs.size();
        c.log.inputs.push_back(m.dump());
      }
      // Moves the messages out while the lock is held, so the sinks and react() work on a local
      // list that no later feed can change.
      decoded.swap(c.decoded);
    }
  }
  changed_.notify_all();
  report(c, {{"event", "received"}, {"size", data.size()}, {"b64", toBase64(data)}});
  if (!decoded.empty()) {
    std::lock_guard<std::mutex> lock(sinkMutex_);
    if (inputSink_) {
      for (const auto& m : decoded)
        inputSink_(m);
    }
  }
  if (!decoded.empty()) {
    // Passes shared ownership on, because an answer may start a host information thread that goes
    // on using the connection.
    const auto self = c.shared_from_this();
    for (const auto& m : decoded)
      react(self, m);
  }
}

// The scripted answers: the host changes what it sends as a real one would.
void FakeHost::react(const std::shared_ptr<Connection>& c, const nlohmann::json& m) {
  const HostMessage* reply = nullptr;
  // Messages without a byte give 0 here, so the later comparisons need no test of their own for
  // the missing key.
  const int byte = m.value("byte", 0);
  // The first matching branch decides. A switch or a resolution that has no entry in the script
  // leaves `reply` null, and the host stays silent.
  if (m.value("type", "") == "byte" && byte == 20 && script_.onDimensions) {
    reply = &*script_.onDimensions;
  } else if (m.contains("monitor")) {
    const auto it = script_.onSwitch.find(m["monitor"].get<int>());
    if (it != script_.onSwitch.end())
      reply = &it->second;
  } else if (m.contains("resolution")) {
    const auto it = script_.onResolution.find(m["resolution"].get<std::string>());
    if (it != script_.onResolution.end())
      reply = &it->second;
  } else if (m.value("type", "") == "byte" && byte == hostmsg::kWebImageId && script_.webId) {
    // The count goes up only after a successful send, so a test that waits for it knows that the
    // id has been written to the link.
    if (sendUnits(*c, hostmsg::webImageId(*script_.webId).units)) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        ++c->log.webIdsSent;
      }
      changed_.notify_all();
      report(*c, {{"event", "web-id"}, {"text", *script_.webId}});
    }
    return;
  } else if (byte == hostmsg::kHostInfo && m.contains("json")) {
    hostInfoRequest(c, m["json"]);
    return;
  }
  if (reply)
    sendUnits(*c, reply->units);
}

// {"type": "dynamic", "state": "1"} turns the host information on, "0" off; utility
// requests and anything else change nothing.
void FakeHost::hostInfoRequest(const std::shared_ptr<Connection>& c,
                               const nlohmann::json& request) {
  // The object test comes first because value() throws on other JSON types. The null default makes
  // a missing key compare unequal instead of failing.
  if (!request.is_object() || request.value("type", nlohmann::json()) != "dynamic")
    return;
  const auto state = request.value("state", nlohmann::json());
  if (state != "1" && state != "0")
    return;
  bool start = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Uses the old state, so this must stand before hostInfoOn is overwritten. Two "1" requests in
    // a row count as one round.
    if (state == "1" && !c->log.hostInfoOn)
      ++c->hostInfoRound;
    c->log.hostInfoOn = state == "1";
    // At most one sending thread runs per connection; a running one picks up the new round by
    // itself. With both texts empty there is nothing to start.
    if (c->log.hostInfoOn && !c->hostInfoRunning &&
        (!script_.hostInfoStatic.empty() || !script_.hostInfoDynamic.empty())) {
      c->hostInfoRunning = true;
      start = true;
    }
  }
  changed_.notify_all();
  report(*c, {{"event", "host-info"}, {"state", state}});
  // A refused start means that the host is stopping. The flag is taken back so that it doesn't
  // claim a thread that never ran.
  if (start && !startThread([this, c] { sendHostInfo(c); })) {
    std::lock_guard<std::mutex> lock(mutex_);
    c->hostInfoRunning = false;
  }
}

void FakeHost::sendHostInfo(const std::shared_ptr<Connection>& c) {
  using Clock = std::chrono::steady_clock;
  // Due times are added to this base rather than to the current time, so the time spent sending
  // doesn't add up: a period of 1000 ms aims at 1000, 2000 and 3000.
  auto next = Clock::now();
  std::uint64_t round = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    round = c->hostInfoRound;
  }
  for (;;) {
    for (const std::string* text : {&script_.hostInfoStatic, &script_.hostInfoDynamic}) {
      if (text->empty())
        continue;
      // Leaves only the inner loop. The thread itself ends further down, once the session's thread
      // has marked the connection closed.
      if (!sendUnits(*c, hostmsg::hostSystemInfo(*text).units))
        break;
      std::lock_guard<std::mutex> lock(mutex_);
      ++c->log.hostInfoSent;
    }
    changed_.notify_all();
    std::unique_lock<std::mutex> lock(mutex_);
    const auto wake = [&] {
      // The comparison of rounds catches an off and on again while this thread was sending, when
      // hostInfoOn reads true as before.
      return stopping_ || c->log.closed || !c->log.hostInfoOn || c->hostInfoRound != round;
    };
    if (script_.hostInfoPeriod <= std::chrono::milliseconds::zero()) {
      // Without a positive period the texts go out once, and the thread then sleeps with no time
      // limit until a new round, an off or the end.
      changed_.wait(lock, wake);  // once per round
    } else {
      next += script_.hostInfoPeriod;
      changed_.wait_until(lock, next, wake);
    }
    if (stopping_ || c->log.closed || !c->log.hostInfoOn) {
      // Cleared under the same lock as the test above. A request to turn on therefore either finds
      // a thread that will still see the new round, or starts a fresh one.
      c->hostInfoRunning = false;
      return;
    }
    round = c->hostInfoRound;  // on again after an off, or the period is over
  }
}

// Records the viewer's mistake and nothing more; whether the session goes on is the caller's
// decision.
void FakeHost::fault(Connection& c, const std::string& text) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    c.log.faults.push_back(text);
  }
  changed_.notify_all();
  report(c, {{"event", "fault"}, {"text", text}});
}

bool FakeHost::sendOn(Connection& c, const Bytes& unit) {
  std::lock_guard<std::mutex> lock(c.writeMutex);
  return sendLocked(c, unit);
}

// Holds writeMutex over all units, so no unit of another message can get between them.
bool FakeHost::sendUnits(Connection& c, const std::vector<Bytes>& units) {
  std::lock_guard<std::mutex> lock(c.writeMutex);
  if (!c.relay && !script_.byteByByte) {
    // One write for the whole message: the stream carries the units back to back.
    Bytes all;
    for (const Bytes& unit : units)
      all.insert(all.end(), unit.begin(), unit.end());
    return sendAll(c.fd, all.data(), all.size());
  }
  for (const Bytes& unit : units) {
    if (!sendLocked(c, unit))
      return false;
  }
  return true;
}

// The caller must hold writeMutex. The relay test comes first, so byteByByte has an effect on LAN
// links only.
bool FakeHost::sendLocked(Connection& c, const Bytes& unit) {
  if (c.relay) {
    Bytes f = frame(unit);
    return sendAll(c.fd, f.data(), f.size());
  }
  if (script_.byteByByte) {
    // Each byte is a write of its own, so the viewer has to put fields together from several
    // reads.
    for (std::uint8_t b : unit) {
      if (!sendAll(c.fd, &b, 1))
        return false;
    }
    return true;
  }
  return sendAll(c.fd, unit.data(), unit.size());
}

// Plays the set-up in its fixed order. Record means that the session reads on, HostClose that the
// host has to shut the link, and Ended that the link failed or the host is stopping.
FakeHost::Outcome FakeHost::setup(Link& link, Connection& c) {
  // Marks a step as done; false when the script closes the link here.
  auto reach = [&](HostStep step, nlohmann::json detail = nlohmann::json::object()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The step is logged and reported even when the script closes right after it, so a test can
      // still wait for the last step reached.
      c.log.reached = step;
      if (step == HostStep::Done)
        c.log.setupDone = true;
    }
    changed_.notify_all();
    detail["event"] = "step";
    detail["step"] = hostStepName(step);
    report(c, std::move(detail));
    return script_.closeAfter != step;
  };
  // Changes the log under mutex_, so `f` must not call anything that takes that lock again.
  auto note = [&](auto&& f) {
    std::lock_guard<std::mutex> lock(mutex_);
    f(c.log);
  };

  if (!reach(HostStep::Accepted))
    return Outcome::HostClose;
  if (!script_.holdUntilFile.empty()) {
    // Nothing notifies changed_ when the file appears, so its presence is checked about every 20
    // ms. The wait releases mutex_ in between, and a stop ends the hold.
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_ && ::access(script_.holdUntilFile.c_str(), F_OK) != 0)
      changed_.wait_for(lock, std::chrono::milliseconds(20));
    if (stopping_)
      return Outcome::Ended;
  }

  Bytes in;
  if (!c.relay) {
    // The record's form shows in its first byte: "2" before the 900-byte form, "1" before
    // the 389-byte form, otherwise the 133-byte form itself begins (its flag is 0 or 1).
    if (!link.readField(1, in, "the record's first byte"))
      return link.failure();
    int form = in[0] == 0x32 ? 900 : in[0] == 0x31 ? 389 : 133;
    // In the 133-byte form the first byte is part of the record, so it is kept and 132 more are
    // read. Before the longer forms it is only a marker, and 389 or 900 further bytes follow.
    Bytes raw = form == 133 ? in : Bytes{};
    Bytes rest;
    if (!link.readField(form == 133 ? 132 : static_cast<std::size_t>(form), rest, "the record"))
      return link.failure();
    raw.insert(raw.end(), rest.begin(), rest.end());
    std::vector<std::string> faults;
    LanRecord record = parseLanRecord(raw, form, &faults);
    // Stored before the step is announced, so whoever waits for the Record step finds the record
    // in the log.
    note([&](HostConnectionLog& l) { l.record = record; });
    for (const auto& f : faults)
      fault(c, f);
    if (!reach(HostStep::Record, {{"form", form}}))
      return Outcome::HostClose;
  }

  if (!link.readField(1, in, "the opening byte"))
    return link.failure();
  note([&](HostConnectionLog& l) { l.initialByte = in[0]; });
  // A wrong byte is noted as a fault, but the set-up goes on and can show what the viewer does
  // next.
  if (in[0] != 0x32)
    fault(c, "opening byte " + hex(in[0]) + " instead of 0x32");
  if (!reach(HostStep::InitialByte))
    return Outcome::HostClose;

  std::string version;
  // A scripted text is sent exactly as given and may be malformed; otherwise 3 and 8 become "RFB
  // 003.008\n".
  if (script_.versionText) {
    version = *script_.versionText;
  } else {
    char buf[32];
    std::snprintf(buf, sizeof buf, "RFB %03d.%03d\n", script_.major, script_.minor);
    version = buf;
  }
  if (!link.send(bytesOf(version)))
    return Outcome::Ended;
  if (!reach(HostStep::HostVersion))
    return Outcome::HostClose;

  if (!link.readField(12, in, "the viewer version text"))
    return link.failure();
  std::string viewerVersion(in.begin(), in.end());
  // These stay -1 when the text has the wrong shape, and the log then shows -1 as the viewer's
  // version.
  int major = -1, minor = -1;
  if (!parseVersion(viewerVersion, major, minor))
    fault(c, "malformed viewer version text");
  note([&](HostConnectionLog& l) {
    l.viewerVersion = viewerVersion;
    l.viewerMajor = major;
    l.viewerMinor = minor;
  });
  if (!reach(HostStep::ViewerVersion, {{"major", major}, {"minor", minor}}))
    return Outcome::HostClose;

  if (!link.send(be32(script_.challenge)))
    return Outcome::Ended;
  if (!reach(HostStep::Challenge))
    return Outcome::HostClose;

  if (!link.readField(16, in, "the key answer"))
    return link.failure();
  Bytes expected = hostKeyAnswer(script_.key, script_.challenge);
  std::uint32_t result = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counts the answers of all connections together, so a list of results runs on over
    // reconnections. With results {1, 0} the first answer is refused, and the second and later
    // ones are accepted.
    std::size_t n = answersSeen_++;
    // Only without scripted results does the answer decide. With a list its verdict is sent
    // whatever the viewer answered, and the log holds both the given and the expected bytes.
    if (script_.results.empty())
      result = in == expected ? 0 : 1;
    else
      result = script_.results[std::min(n, script_.results.size() - 1)];
    c.log.answer = in;
    c.log.expectedAnswer = expected;
    c.log.result = result;
  }
  if (!reach(HostStep::Answer, {{"matches", in == expected}}))
    return Outcome::HostClose;

  if (!link.send(be32(result)))
    return Outcome::Ended;
  if (!reach(HostStep::Result, {{"result", result}}))
    return Outcome::HostClose;
  if (result != 0)
    return Outcome::Record;  // the viewer decides what follows a refusal

  const std::string& name = script_.desktopName;
  auto sendText = [&](const std::string& text) {
    // An empty text is no unit at all: a zero-length WebSocket message cannot be sent.
    return text.empty() || link.send(bytesOf(text));
  };
  // Shared by both forms of set-up, which send the name at different places. An empty optional
  // means go on; a value is the outcome to return at once.
  auto nameSteps = [&]() -> std::optional<Outcome> {
    // The script may announce a length that differs from the text that follows; without one, the
    // true byte count is sent.
    if (!link.send(be32(script_.nameLength.value_or(static_cast<std::uint32_t>(name.size())))))
      return Outcome::Ended;
    if (!reach(HostStep::NameLength))
      return Outcome::HostClose;
    if (!sendText(name))
      return Outcome::Ended;
    if (!reach(HostStep::Name))
      return Outcome::HostClose;
    return std::nullopt;
  };

  // The extended form sends the name first and then the monitor text; the other form sends a block
  // of numbers, the name and then the resolution text.
  if (script_.setup == HostSetup::Extended) {
    if (auto o = nameSteps())
      return *o;
    const std::string& text = script_.monitorText;
    if (!link.send(be32(script_.monitorLength.value_or(static_cast<std::uint32_t>(text.size())))))
      return Outcome::Ended;
    if (!reach(HostStep::MonitorLength))
      return Outcome::HostClose;
    if (!sendText(text))
      return Outcome::Ended;
    if (!reach(HostStep::MonitorText))
      return Outcome::HostClose;
  } else {
    Bytes block;
    // The numbers go out as a single unit of four bytes each, so three of them make 12 bytes.
    for (std::uint32_t v : script_.monitors) {
      Bytes b = be32(v);
      block.insert(block.end(), b.begin(), b.end());
    }
    if (!link.send(block))
      return Outcome::Ended;
    if (!reach(HostStep::Block))
      return Outcome::HostClose;
    if (auto o = nameSteps())
      return *o;
    const std::string& text = script_.resolutionText;
    Bytes header = be32(script_.resolutionLength.value_or(static_cast<std::uint32_t>(text.size())));
    header.resize(8, 0);  // the second word is not used
    if (!link.send(header))
      return Outcome::Ended;
    if (!reach(HostStep::ResolutionHeader))
      return Outcome::HostClose;
    if (!sendText(text))
      return Outcome::Ended;
    if (!reach(HostStep::ResolutionText))
      return Outcome::HostClose;
  }

  // Has to come before the messages below: it switches the decoder on, and the viewer's replies to
  // them would otherwise be missing from the inputs.
  if (!reach(HostStep::Done))
    return Outcome::HostClose;
  for (const Bytes& unit : script_.afterSetup) {
    if (!link.send(unit))
      return Outcome::Ended;
  }
  for (const HostMessage& message : script_.afterSetupMessages) {
    if (!sendUnits(c, message.units))
      return Outcome::Ended;
  }
  return Outcome::Record;
}

// The life of one connection on its own thread: set-up, reading to the end, then the closing entry
// in the log.
void FakeHost::runSession(const std::shared_ptr<Connection>& c) {
  Link link(*this, *c);
  Outcome outcome = setup(link, *c);
  bool streaming = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // After a refused key the outcome is Record as well, but setupDone is false, so no video is
    // sent to that viewer.
    streaming = c->log.setupDone && script_.stream.has_value();
  }
  if (outcome == Outcome::Record && streaming) {
    StreamOptions options = *script_.stream;
    // Sending gets its own thread because this one must keep reading; the viewer's input would
    // otherwise go unanswered during the stream.
    startThread(
        [this, c, options = std::move(options)]() mutable { stream(c, std::move(options)); });
  }
  if (outcome == Outcome::Record) {
    Bytes in;
    // The body is empty because readAny() already logs, decodes and answers each piece.
    while (link.readAny(in)) {
    }
  } else if (outcome == Outcome::HostClose) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Set before the shutdown, so the end of the link is reported as the host's doing. The
      // descriptor itself stays open until the Connection is destroyed.
      c->log.closedByHost = true;
    }
    ::shutdown(c->fd, SHUT_RDWR);
  }
  bool byHost;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    c->log.closed = true;
    // Read from the log rather than from the outcome, because closeConnection() may have ended the
    // link while this thread was only reading.
    byHost = c->log.closedByHost;
  }
  changed_.notify_all();
  report(*c, {{"event", "closed"}, {"by", byHost ? "host" : "viewer"}});
}

// Returns copies, so the caller can look at them without the lock while the sessions go on.
std::vector<HostConnectionLog> FakeHost::connections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<HostConnectionLog> out;
  for (const auto& c : connections_)
    out.push_back(c->log);
  return out;
}

// Checks once at the start and again after each notification; false means that the time ran out.
// The predicate runs with mutex_ held and must not call methods of the host that take it.
bool FakeHost::waitUntil(const std::function<bool(const std::vector<HostConnectionLog>&)>& pred,
                         std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  auto check = [&] {
    std::vector<HostConnectionLog> logs;
    for (const auto& c : connections_)
      logs.push_back(c->log);
    return pred(logs);
  };
  return changed_.wait_for(lock, timeout, check);
}

bool FakeHost::waitForStep(std::size_t index,
                           HostStep step,
                           std::chrono::milliseconds timeout) const {
  return waitUntil(
      [&](const std::vector<HostConnectionLog>& logs) {
        // A closed connection ends the wait too, so that a test doesn't sit out the timeout. True
        // therefore doesn't prove that the step was reached; the log has to be checked for that.
        return index < logs.size() && (logs[index].reached >= step || logs[index].closed);
      },
      timeout);
}

bool FakeHost::send(std::size_t index, const Bytes& unit) {
  std::shared_ptr<Connection> c;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (index >= connections_.size() || connections_[index]->log.closed)
      return false;
    // The shared pointer keeps the connection usable after the lock is gone, so a slow send
    // doesn't hold up the other threads.
    c = connections_[index];
  }
  return sendOn(*c, unit);
}

// Gives null for an index out of range and for a closed connection, so callers need only one test.
std::shared_ptr<FakeHost::Connection> FakeHost::connectionAt(std::size_t index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (index >= connections_.size() || connections_[index]->log.closed)
    return nullptr;
  return connections_[index];
}

bool FakeHost::sendMessage(std::size_t index, const HostMessage& message) {
  const auto c = connectionAt(index);
  return c && sendUnits(*c, message.units);
}

bool FakeHost::sendToSession(const HostMessage& message) {
  std::shared_ptr<Connection> c;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Searches from the newest connection backwards, so after a reconnection the message goes to
    // the latest session that has finished its set-up.
    for (auto it = connections_.rbegin(); it != connections_.rend() && !c; ++it) {
      if ((*it)->log.setupDone && !(*it)->log.closed)
        c = *it;
    }
  }
  return c && sendUnits(*c, message.units);
}

bool FakeHost::startStream(std::size_t index, StreamOptions options) {
  const auto c = connectionAt(index);
  if (!c)
    return false;
  return startThread(
      [this, c, options = std::move(options)]() mutable { stream(c, std::move(options)); });
}

void FakeHost::stream(const std::shared_ptr<Connection>& c, StreamOptions options) {
  // Options from the script were prepared in the constructor; those given to startStream() may
  // still hold the raw video and are split here.
  if (!options.messages) {
    options.messages = std::make_shared<const std::vector<HostMessage>>(
        hostmsg::videoMessages(options.annexB, options.form, options.packetsPerFrame));
  }
  const std::vector<HostMessage>& frames = *options.messages;
  using Clock = std::chrono::steady_clock;
  // 25 frames a second give 40 ms. A rate of zero or less gives no period, and the frames go out
  // as fast as the link takes them.
  const auto period = options.fps > 0 ? std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::duration<double>(1.0 / options.fps))
                                      : Clock::duration::zero();
  const auto start = Clock::now();
  std::size_t sent = 0;
  // False for an empty list, which would otherwise loop for ever when repeat is 0, the value for
  // no limit.
  bool done = !frames.empty();
  for (int pass = 0; done && (options.repeat == 0 || pass < options.repeat); ++pass) {
    for (std::size_t index = 0; index < frames.size(); ++index) {
      const HostMessage& frame = frames[index];
      // With atOnceEvery at 3, frames 3, 6 and 9 of each pass follow their predecessor without a
      // wait; frame 0 never does.
      const bool atOnce =
          options.atOnceEvery != 0 && index != 0 && index % options.atOnceEvery == 0;
      if (period != Clock::duration::zero() && !atOnce) {
        // Measured from the start, not from the last frame: after 10 frames at 40 ms the next is
        // due at 400 ms. A late stream thus catches up, and frames sent at once keep their place
        // in the count.
        const auto due = start + period * static_cast<Clock::rep>(sent);
        std::unique_lock<std::mutex> lock(mutex_);
        // Woken early only to stop.
        if (changed_.wait_until(lock, due, [&] { return stopping_ || c->log.closed; })) {
          // The break leaves only the loop over the frames; `done` being false ends the passes as
          // well.
          done = false;
          break;
        }
      }
      if (!sendUnits(*c, frame.units)) {
        done = false;
        break;
      }
      // Runs on over all passes, so the logged count is the total of frames sent by this stream.
      ++sent;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        c->log.framesSent = sent;
      }
      changed_.notify_all();
      std::size_t size = 0;
      for (const Bytes& unit : frame.units)
        size += unit.size();
      report(*c, {{"event", "frame"}, {"frame", sent}, {"size", size}});
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // True only when each requested pass was sent in full. An endless stream can end only by a
    // stop, a closed link or a failed send, and so leaves it false.
    c->log.streamDone = done;
  }
  changed_.notify_all();
  report(*c, {{"event", "stream-end"}, {"frames", sent}, {"complete", done}});
}

// Only shuts the socket down. The session's thread then sees its read end and marks the connection
// closed, so that entry may follow a little after this call returns.
void FakeHost::closeConnection(std::size_t index) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (index >= connections_.size() || connections_[index]->log.closed)
    return;
  connections_[index]->log.closedByHost = true;
  ::shutdown(connections_[index]->fd, SHUT_RDWR);
}

// Can be called again without effect, as the destructor does after an explicit stop: the thread
// list is then empty and both descriptors are -1.
void FakeHost::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    // Shutting the sockets down makes blocked reads and writes return, without which the joins
    // below could wait for ever.
    for (const auto& c : connections_)
      ::shutdown(c->fd, SHUT_RDWR);
    for (int fd : waitingFds_)
      ::shutdown(fd, SHUT_RDWR);
  }
  changed_.notify_all();
  if (wakeFd_ >= 0) {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t w = ::write(wakeFd_, &one, sizeof one);
  }
  for (;;) {
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The list is swapped out so that joining happens without mutex_, which the threads still
      // need in order to finish.
      threads.swap(threads_);
    }
    if (threads.empty())
      break;
    for (auto& t : threads)
      t.join();
  }
  // Closed only after the joins, because the accept thread polls both descriptors until it ends.
  if (listenFd_ >= 0) {
    ::close(listenFd_);
    listenFd_ = -1;
  }
  if (wakeFd_ >= 0) {
    ::close(wakeFd_);
    wakeFd_ = -1;
  }
}

}  // namespace halvane::test
