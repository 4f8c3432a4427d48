#pragma once
// A scriptable fake remote host for tests: it plays the HOST side of the session set-up,
// byte for byte, and records everything the viewer sends.
//
// Two transports, one script:
//  - LAN: the host listens (127.0.0.N:5970 or a port the OS picks) and speaks over the raw
//    TCP byte stream. The viewer's connection-type record comes first.
//  - Relay: the host connects to the host side of tests/peers/relay_proxy.py, which carries
//    the viewer's WebSocket messages as units of a private framing (4-byte big-endian
//    length, then the payload). Every unit the viewer reads in one call is sent as one
//    unit, and every unit the viewer writes must be exactly one read's worth; a unit of the
//    wrong size is recorded as a fault. The first unit the host sends names the kind of
//    link it serves ("session"); the relay answers "paired" when a viewer link is joined
//    to it.
//
// Nothing on the host side bounds or second-guesses what the viewer sends: faults are
// recorded for the test to assert on, never repaired.
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tests/peers/fakehost/HostMessages.h"

namespace halvane::test {

using Bytes = std::vector<std::uint8_t>;

// The set-up steps, in the order the host passes them; a step is "reached" once done.
enum class HostStep {
  Accepted,          // link up (LAN accepted, or relay paired)
  Record,            // LAN connection-type record read
  InitialByte,       // the viewer's opening byte read
  HostVersion,       // host version text sent
  ViewerVersion,     // viewer version text read
  Challenge,         // challenge sent
  Answer,            // 16-byte answer read
  Result,            // result sent
  NameLength,        // desktop-name length sent
  Name,              // desktop name sent
  MonitorLength,     // extended: monitor-text length sent
  MonitorText,       // extended: monitor text sent
  Block,             // older: the 24-byte monitor block sent
  ResolutionHeader,  // older: the 8-byte resolution header sent
  ResolutionText,    // older: resolution text sent
  Done,              // set-up complete; the host now records the session traffic
};
const char* hostStepName(HostStep step);
std::optional<HostStep> hostStepFromName(const std::string& name);

enum class HostSetup { Extended, Older };

// An H.264 stream sent as frame messages once the set-up is done.
struct StreamOptions {
  Bytes annexB;  // Annex-B, e.g. made by ffmpeg with -f h264
  hostmsg::FrameForm form = hostmsg::FrameForm::Type64;
  double fps = 30;  // 0: as fast as the link takes them
  std::size_t packetsPerFrame = 1;
  int repeat = 1;  // times the stream is played; 0: until the link ends
  // When not 0: frames N, 2N, 3N... (counted from 0) each follow the frame before them at
  // once instead of at their own time, so that the viewer gets the two together.
  std::size_t atOnceEvery = 0;
  // The frame messages of annexB, made once ahead of the sessions that play them (a 4K
  // stream takes the better part of a second to cut), so that the first frame follows
  // the set-up at once, as a real host's does. Made from annexB when not set.
  std::shared_ptr<const std::vector<HostMessage>> messages;
};

struct FakeHostScript {
  // Host version text: "RFB %03d.%03d\n" of these, unless versionText is set (sent as is,
  // for wrong or malformed texts).
  int major = 8;
  int minor = 25;
  std::optional<std::string> versionText;

  std::uint32_t challenge = 3;
  std::string key = "secret";  // UTF-8; compared as 16-bit character codes
  // Result sent for the n-th answer this host receives (over all its connections; the last
  // entry repeats). Empty: 0 when the answer matches the key, else 1.
  std::vector<std::uint32_t> results;

  HostSetup setup = HostSetup::Extended;
  std::string desktopName = "Studio";
  std::optional<std::uint32_t> nameLength;  // sent in place of the real length
  // Extended set-up.
  std::string monitorText = "1||1||1920*1080||1920*1080,1440*900,1280*720";
  std::optional<std::uint32_t> monitorLength;  // sent in place of the real length
  // Older set-up: monitor 1 width, height, delta; monitor 2 width, height, delta.
  std::array<std::uint32_t, 6> monitors = {1920, 1080, 0, 0, 0, 0};
  std::string resolutionText;
  std::optional<std::uint32_t> resolutionLength;  // sent in place of the real length

  // Close the link right after this step (the viewer then sees the link end).
  std::optional<HostStep> closeAfter;
  // LAN only: write every byte with a send() of its own, to catch readers that take one
  // read for a whole field.
  bool byteByByte = false;
  // Units sent once the set-up is done (session messages a test wants delivered).
  std::vector<Bytes> afterSetup;
  // Then these messages, each unit as one unit.
  std::vector<HostMessage> afterSetupMessages;
  // Then this stream, on a thread of its own while the host goes on recording.
  std::optional<StreamOptions> stream;
  // Answers to what the viewer sends, as a host changes its layout mid-session: a message
  // sent each time the viewer asks for the screen layout (byte 20), asks for monitor n
  // (message 10; key n, 0 for every monitor in one picture), or asks for a resolution
  // (message 200; key the request text).
  std::optional<HostMessage> onDimensions;
  std::map<int, HostMessage> onSwitch;
  std::map<std::string, HostMessage> onResolution;
  // The answer to each request for the web session id (the single byte 131): message 131
  // with this text.
  std::optional<std::string> webId;
  // Host information (message 250) while the viewer has it turned on (a 250 request
  // {"type": "dynamic", "state": "1"}, until "state" "0" or the link's end): the static
  // text, then the dynamic one, at once and again every hostInfoPeriod (zero: once per
  // request). An empty text is not sent.
  std::string hostInfoStatic, hostInfoDynamic;
  std::chrono::milliseconds hostInfoPeriod{1000};
  // When set, each accepted link waits here until this file exists before it reads the
  // viewer's first byte: a test sees the viewer still connecting for as long as it wants.
  std::string holdUntilFile;
};

// The LAN connection-type record as received.
struct LanRecord {
  int form = 0;  // 133, 389 or 900
  Bytes raw;     // the record's bytes (without the leading form byte)
  std::uint8_t instantAccess = 0;
  std::string bestProxy;
  std::array<std::uint8_t, 3> constants{};  // offsets 129..131
  std::uint8_t hostKind = 0;
  std::string firstName, proxyTopic;       // 389 and 900 forms
  std::string hostOsName, hostOsPassword;  // 900 form
  std::string trailing;                    // 900 form, offset 772
};

struct HostConnectionLog {
  bool relay = false;
  HostStep reached = HostStep::Accepted;
  bool setupDone = false;
  bool closed = false;  // the link has ended (either side)
  bool closedByHost = false;
  Bytes bytes;               // every byte received, in order
  std::vector<Bytes> units;  // relay: every unit received, in order
  std::optional<LanRecord> record;
  std::uint8_t initialByte = 0;
  std::string viewerVersion;  // the 12 bytes as received
  int viewerMajor = -1, viewerMinor = -1;
  Bytes answer, expectedAnswer;
  std::uint32_t result = 0;
  Bytes sessionBytes;               // bytes received after the set-up
  std::size_t framesSent = 0;       // frame messages a stream sent
  bool streamDone = false;          // a stream sent all it had to send
  std::vector<std::string> faults;  // what the viewer did wrong, in words
  // Every message of the session traffic that ViewerMessageDecoder reports, in order, as
  // one JSON text each (see InputLog.h).
  std::vector<std::string> inputs;
  std::size_t webIdsSent = 0;    // answers to 131
  std::size_t hostInfoSent = 0;  // 250 texts sent
  bool hostInfoOn = false;       // the viewer has host information turned on
};

// The answer the viewer must give: byte i = (code of key character i + challenge) mod 256
// for the first 16 UTF-16 code units of the key, the rest zero.
Bytes hostKeyAnswer(const std::string& keyUtf8, std::uint32_t challenge);
// Parses a record of `form` bytes; faults (unterminated or unpadded fields) are appended.
LanRecord parseLanRecord(const Bytes& raw, int form, std::vector<std::string>* faults);
nlohmann::json toJson(const HostConnectionLog& log);
std::string toBase64(const Bytes& data);

class FakeHost {
 public:
  explicit FakeHost(FakeHostScript script);
  ~FakeHost();  // stops and joins everything
  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;

  // LAN: listen on address:port (0: the OS picks). Returns false (and error()) on failure.
  bool listen(const std::string& address = "127.0.0.1", int port = 0);
  // Relay: keep one connection waiting at the relay's host side; every paired connection
  // runs the set-up and a new one is opened to wait for the next viewer link.
  bool connectToRelay(int hostSidePort, const std::string& address = "127.0.0.1");
  int port() const { return port_; }
  const std::string& error() const { return error_; }

  // Set before listen() or connectToRelay(). Called (on the connection's thread, one call
  // at a time) for every step, read, fault and end, with a JSON event naming the connection.
  void setEventSink(std::function<void(const nlohmann::json&)> sink);
  // Set before listen() or connectToRelay(). Called for every message the viewer sends once
  // the set-up is done, decoded (InputLog.h), with "connection" and its "seq" added.
  void setInputSink(std::function<void(const nlohmann::json&)> sink);

  std::vector<HostConnectionLog> connections() const;
  // Waits until pred(connections) holds or the time-out passes; returns pred's last value.
  bool waitUntil(const std::function<bool(const std::vector<HostConnectionLog>&)>& pred,
                 std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  // Waits until connection `index` exists and has reached `step` (or ended).
  bool waitForStep(std::size_t index,
                   HostStep step,
                   std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  // Sends one unit on connection `index` (after the set-up: a session message).
  bool send(std::size_t index, const Bytes& unit);
  // Sends a whole message on connection `index`, its units one after the other with no
  // other message between them.
  bool sendMessage(std::size_t index, const HostMessage& message);
  // Sends a whole message on the newest connection whose set-up is done and that is still
  // open (what a person at the host does mid-session); false when there is none.
  bool sendToSession(const HostMessage& message);
  // Streams video on connection `index` from a thread of its own; the log counts the
  // frames sent. Ends when the stream is done, the link ends or the host stops.
  bool startStream(std::size_t index, StreamOptions options);
  // Ends connection `index` from the host side.
  void closeConnection(std::size_t index);
  void stop();

 private:
  struct Connection;
  class Link;
  // What the connection does once the set-up stops: keep recording, or it has ended, or
  // the host closes it.
  enum class Outcome { Record, Ended, HostClose };
  void acceptLoop();
  void relayWaiter(int fd, std::string address, int port);
  void runSession(const std::shared_ptr<Connection>& c);
  Outcome setup(Link& link, Connection& c);
  void received(Connection& c, const Bytes& data);
  void react(const std::shared_ptr<Connection>& c, const nlohmann::json& message);
  void fault(Connection& c, const std::string& text);
  bool sendOn(Connection& c, const Bytes& unit);
  bool sendUnits(Connection& c, const std::vector<Bytes>& units);
  bool sendLocked(Connection& c, const Bytes& unit);  // c.writeMutex held
  void stream(const std::shared_ptr<Connection>& c, StreamOptions options);
  void hostInfoRequest(const std::shared_ptr<Connection>& c, const nlohmann::json& request);
  void sendHostInfo(const std::shared_ptr<Connection>& c);
  std::shared_ptr<Connection> connectionAt(std::size_t index) const;
  void report(const Connection& c, nlohmann::json event);
  bool startThread(std::function<void()> body);

  FakeHostScript script_;
  int port_ = 0;
  int listenFd_ = -1;
  int wakeFd_ = -1;  // eventfd that wakes the accept loop on stop
  std::string error_;
  std::mutex sinkMutex_;
  std::function<void(const nlohmann::json&)> sink_;
  std::function<void(const nlohmann::json&)> inputSink_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::size_t answersSeen_ = 0;
  std::vector<std::shared_ptr<Connection>> connections_;
  std::vector<int> waitingFds_;  // relay connections not yet paired
  std::vector<std::thread> threads_;
};

}  // namespace halvane::test
