// halvane-fake-host: the scriptable fake host as a program, for end-to-end tests and the
// demo. Prints "PORT <n>" as its first line of standard output (the listening port, or in
// relay mode the relay's host-side port it joined) and runs until SIGTERM or SIGINT.
//
//   --listen ADDR            LAN: listen on ADDR (default 127.0.0.1)
//   --port N                 LAN: port (default 0: the OS picks; 5970 on a 127.0.0.N)
//   --relay-port N           relay: join the relay proxy's host side on 127.0.0.1:N instead
//   --major N --minor N      host version text "RFB %03d.%03d\n" (default 8, 25)
//   --version-hex HEX        host version text as raw bytes (wrong or malformed texts)
//   --challenge N            challenge value (default 3)
//   --key TEXT               the host key (default "secret")
//   --results N,N,...        result for the 1st, 2nd, ... answer (last repeats); default:
//                            0 when the answer matches the key, else 1
//   --setup extended|older   which set-up follows an accepted key (default extended)
//   --desktop-name TEXT      --name-length N (sent in place of the real length)
//   --monitor-text TEXT      --monitor-length N   --monitor-text-size N (pad with "x")
//   --monitors W,H,D,W,H,D   older set-up block
//   --resolution-text TEXT   --resolution-length N
//   --close-after STEP       accepted, record, initial-byte, host-version, viewer-version,
//                            challenge, answer, result, name-length, name, monitor-length,
//                            monitor-text, block, resolution-header, resolution-text, done
//   --byte-by-byte           LAN: one send() per byte
//   --after-setup-hex HEX    a unit sent once the set-up is done (repeatable)
//   --send NAME[=VALUE]      a session message sent once the set-up is done, after the
//                            units above (repeatable, in order): alive, chat=TEXT,
//                            chat-code=N, resolution=W,H,D, monitor-switch=TEXT,
//                            monitors-changed=TEXT, screen-crop=TEXT, copied-files=TEXT,
//                            cursor=IMAGEFILE, cursor16=IMAGEFILE, audio-format=N,...(8),
//                            sound=HEX, print, disabled, blank-on, blank-off, paste,
//                            clipboard=TEXT, clipboard-typed=CODE:HEX, drag-path=TEXT,
//                            web-id=TEXT, host-info=JSON, root=N, raw=HEX (malformed
//                            messages are written as raw)
//   --on-dimensions TEXT     answer every layout request (byte 20) with message 20 TEXT
//   --on-switch N=TEXT       answer every request for monitor N (0: all) with message 18
//                            TEXT (repeatable)
//   --on-resolution REQ=TEXT answer every resolution request REQ ("1280*720*3*1") with
//                            message 18 TEXT (repeatable): a host whose layout and
//                            resolution lists change mid-session
//   --answer-web-id TEXT     answer every request for the web session id (byte 131) with
//                            message 131 TEXT
//   --host-info-static JSON  --host-info-dynamic JSON
//                            host information (message 250) sent while the viewer has it
//                            turned on ({"type": "dynamic", "state": "1"} until "0"): the
//                            static text, then the dynamic one, at once and then every
//                            --host-info-period seconds (default 1; 0: once per request)
//   --control PATH           a Unix stream socket at PATH (made anew; removed at the end):
//                            each line written to it is a --send value (chat=TEXT,
//                            chat-code=N, web-id=TEXT, ...), sent at once on the newest
//                            session; each line is answered "OK", or "ERROR <why>" when
//                            the value is not understood or no session is up
//   --stream FILE            then stream this Annex-B H.264 file as frame messages
//   --fps N                  frames per second of the stream (default 30; 0: as fast as
//                            the link takes them)
//   --video-form 63|64|legacy  frame message form (default 64)
//   --packets-per-frame N    access units per frame message (1 to 10, default 1)
//   --repeat N               times the stream is played (default 1; 0: until the link ends)
//   --at-once-every N        frames N, 2N, 3N... of the stream (from 0) each follow the
//                            frame before them at once, not at their own time
//   --sound FILE             serve the sound channel too (LAN: port 5980 of the --listen
//                            address; relay: the relay's sound links) with the AAC frames
//                            of this ADTS file, paced as they play, again and again
//   --sound-form short|long  sound packet form (default short; long: a major-7 host's)
//   --sound-once             the file once per sound link
//   --sound-junk N           N junk bytes (never a packet type) before every sound packet
//   --sound-short N          a short sound packet after each of the first N good ones of a
//                            link (long form: a body shorter than its packet header; short
//                            form: no data)
//   --hold-until FILE        each accepted link waits until FILE exists before the set-up
//   --log FILE               JSON lines: every event, and a "summary" of a connection when
//                            its set-up is done and when it ends
//   --input-log FILE         JSON lines: every message the viewer sends once the set-up is
//                            done, decoded (keys, pointer, wheel, drag and drop, single
//                            bytes, ...; see InputLog.h), flushed line by line
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/peers/fakehost/FakeHost.h"
#include "tests/peers/fakehost/SoundServer.h"

namespace {

using halvane::test::Bytes;

bool parseHex(const std::string& text, Bytes& out) {
  if (text.size() % 2 != 0)
    return false;
  out.clear();
  for (std::size_t i = 0; i < text.size(); i += 2) {
    char* end = nullptr;
    std::string pair = text.substr(i, 2);
    long v = std::strtol(pair.c_str(), &end, 16);
    if (end != pair.c_str() + 2)
      return false;
    out.push_back(static_cast<std::uint8_t>(v));
  }
  return true;
}

bool parseU32(const std::string& text, std::uint32_t& out) {
  char* end = nullptr;
  unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (text.empty() || *end != '\0' || v > 0xFFFFFFFFull)
    return false;
  out = static_cast<std::uint32_t>(v);
  return true;
}

bool parseList(const std::string& text, std::vector<std::uint32_t>& out) {
  std::stringstream in(text);
  std::string item;
  out.clear();
  while (std::getline(in, item, ',')) {
    std::uint32_t v;
    if (!parseU32(item, v))
      return false;
    out.push_back(v);
  }
  return !out.empty();
}

bool readBinary(const std::string& path, Bytes& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

bool parseInt(const std::string& text, std::int64_t& out) {
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 0);
  if (text.empty() || *end != '\0')
    return false;
  out = v;
  return true;
}

// One --send value: the message it names, or nullopt when it is not understood.
std::optional<halvane::test::HostMessage> namedMessage(const std::string& spec) {
  namespace m = halvane::test::hostmsg;
  const auto eq = spec.find('=');
  const std::string name = spec.substr(0, eq);
  const std::string value = eq == std::string::npos ? std::string() : spec.substr(eq + 1);
  std::vector<std::uint32_t> list;
  std::int64_t n = 0;
  Bytes bytes;
  if (name == "alive")
    return m::sessionAlive();
  if (name == "chat")
    return m::chatText(value);
  if (name == "chat-code" && parseInt(value, n))
    return m::chatCode(static_cast<std::int32_t>(n));
  if (name == "resolution" && parseList(value, list) && list.size() == 3)
    return m::resolutionChange(list[0], list[1], list[2]);
  if (name == "monitor-switch")
    return m::monitorText(m::kMonitorSwitch, value);
  if (name == "monitors-changed")
    return m::monitorText(m::kMonitorsChanged, value);
  if (name == "screen-crop")
    return m::monitorText(m::kScreenCrop, value);
  if (name == "copied-files")
    return m::copiedFiles({value});
  if ((name == "cursor" || name == "cursor16") && readBinary(value, bytes)) {
    return m::cursorImage(name == "cursor" ? m::CursorHeader::Long20 : m::CursorHeader::Short16, 0,
                          0, bytes);
  }
  if (name == "audio-format" && parseList(value, list) && list.size() == 8) {
    std::array<std::int32_t, 8> values{};
    for (std::size_t i = 0; i < 8; ++i)
      values[i] = static_cast<std::int32_t>(list[i]);
    return m::audioFormat(values);
  }
  if (name == "sound" && parseHex(value, bytes))
    return m::soundData(bytes);
  if (name == "print")
    return m::printGivenFile();
  if (name == "disabled")
    return m::hostDisabled();
  if (name == "blank-on" || name == "blank-off")
    return m::blankScreen(name == "blank-on");
  if (name == "paste")
    return m::pasteInitiated();
  if (name == "clipboard")
    return m::clipboardText(std::nullopt, Bytes(value.begin(), value.end()));
  if (name == "clipboard-typed") {
    const auto colon = value.find(':');
    std::uint32_t code = 0;
    if (colon != std::string::npos && parseU32(value.substr(0, colon), code) &&
        parseHex(value.substr(colon + 1), bytes)) {
      return m::clipboardText(code, bytes);
    }
  }
  if (name == "drag-path")
    return m::dragFilePath(value);
  if (name == "web-id")
    return m::webImageId(value);
  if (name == "host-info")
    return m::hostSystemInfo(value);
  if (name == "root" && parseInt(value, n))
    return m::rootUserAnswer(static_cast<std::uint8_t>(n));
  if (name == "raw" && parseHex(value, bytes) && !bytes.empty())
    return halvane::test::HostMessage{{bytes}};
  return std::nullopt;
}

// --sound and its options; false when the option is not one of them.
bool soundOption(const std::string& opt,
                 const std::string& val,
                 std::optional<halvane::test::SoundOptions>& sound,
                 std::string& problem) {
  if (opt == "--sound") {
    if (!sound)
      sound.emplace();
    if (!readBinary(val, sound->adts) || halvane::test::splitAdtsFrames(sound->adts).empty())
      problem = "cannot read ADTS frames from " + val;
    return true;
  }
  if (opt == "--sound-form" && (val == "short" || val == "long")) {
    if (!sound)
      sound.emplace();
    sound->form = val == "long" ? halvane::test::SoundForm::Long : halvane::test::SoundForm::Short;
    return true;
  }
  std::uint32_t n = 0;
  if ((opt == "--sound-junk" || opt == "--sound-short") && parseU32(val, n) && n <= 65536) {
    if (!sound)
      sound.emplace();
    (opt == "--sound-junk" ? sound->junk : sound->shortPackets) = n;
    return true;
  }
  return false;
}

// The --control socket: a person at the host, as far as tests need one. Lines are read
// from one client at a time, each answered before the next is read.
class ControlSocket {
 public:
  ControlSocket(halvane::test::FakeHost& host, std::string path)
      : host_(host), path_(std::move(path)) {}
  ~ControlSocket() { stop(); }

  bool listen(std::string& error) {
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    if (path_.size() >= sizeof sa.sun_path) {
      error = "control path too long: " + path_;
      return false;
    }
    std::copy(path_.begin(), path_.end(), sa.sun_path);
    ::unlink(path_.c_str());
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        ::listen(fd_, 4) != 0) {
      error = "cannot listen on " + path_;
      return false;
    }
    thread_ = std::thread([this] { serve(); });
    return true;
  }

  void stop() {
    if (fd_ < 0)
      return;
    ::shutdown(fd_, SHUT_RDWR);  // wakes accept()
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      if (client_ >= 0)
        ::shutdown(client_, SHUT_RDWR);
    }
    if (thread_.joinable())
      thread_.join();
    ::close(fd_);
    fd_ = -1;
    ::unlink(path_.c_str());
  }

 private:
  void serve() {
    for (;;) {
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0)
        return;
      {
        std::lock_guard lock(mutex_);
        if (stopping_) {
          ::close(client);
          return;
        }
        client_ = client;
      }
      std::string pending;
      char buf[4096];
      for (;;) {
        const ssize_t r = ::recv(client, buf, sizeof buf, 0);
        if (r <= 0)
          break;
        pending.append(buf, static_cast<std::size_t>(r));
        for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
          const std::string answer = command(pending.substr(0, nl)) + "\n";
          pending.erase(0, nl + 1);
          ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
        }
      }
      {
        std::lock_guard lock(mutex_);
        client_ = -1;
      }
      ::close(client);
    }
  }

  std::string command(const std::string& line) {
    const auto message = namedMessage(line);
    if (!message)
      return "ERROR not a message: " + line;
    return host_.sendToSession(*message) ? "OK" : "ERROR no session";
  }

  halvane::test::FakeHost& host_;
  std::string path_;
  int fd_ = -1;
  std::thread thread_;
  std::mutex mutex_;
  int client_ = -1;
  bool stopping_ = false;
};

int usage(const std::string& what) {
  std::cerr << "halvane-fake-host: " << what << "\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  halvane::test::FakeHostScript script;
  std::string listenAddress = "127.0.0.1";
  int port = 0;
  int relayPort = 0;
  std::string logPath;
  std::string inputLogPath;
  std::size_t monitorPad = 0;
  halvane::test::StreamOptions stream;
  bool streaming = false;
  std::optional<halvane::test::SoundOptions> sound;
  bool soundOnce = false;
  std::string controlPath;

  for (int i = 1; i < argc; ++i) {
    std::string opt = argv[i];
    if (opt == "--byte-by-byte") {
      script.byteByByte = true;
      continue;
    }
    if (opt == "--sound-once") {
      soundOnce = true;
      continue;
    }
    if (i + 1 >= argc)
      return usage("missing value for " + opt);
    std::string val = argv[++i];
    std::uint32_t u = 0;
    std::vector<std::uint32_t> list;
    Bytes bytes;
    std::string problem;
    if (soundOption(opt, val, sound, problem)) {
      if (!problem.empty())
        return usage(problem);
    } else if (opt == "--listen") {
      listenAddress = val;
    } else if (opt == "--port" && parseU32(val, u) && u < 65536) {
      port = static_cast<int>(u);
    } else if (opt == "--relay-port" && parseU32(val, u) && u > 0 && u < 65536) {
      relayPort = static_cast<int>(u);
    } else if (opt == "--major" && parseU32(val, u)) {
      script.major = static_cast<int>(u);
    } else if (opt == "--minor" && parseU32(val, u)) {
      script.minor = static_cast<int>(u);
    } else if (opt == "--version-hex" && parseHex(val, bytes)) {
      script.versionText = std::string(bytes.begin(), bytes.end());
    } else if (opt == "--challenge" && parseU32(val, u)) {
      script.challenge = u;
    } else if (opt == "--key") {
      script.key = val;
    } else if (opt == "--results" && parseList(val, list)) {
      script.results = list;
    } else if (opt == "--setup" && (val == "extended" || val == "older")) {
      script.setup =
          val == "older" ? halvane::test::HostSetup::Older : halvane::test::HostSetup::Extended;
    } else if (opt == "--desktop-name") {
      script.desktopName = val;
    } else if (opt == "--name-length" && parseU32(val, u)) {
      script.nameLength = u;
    } else if (opt == "--monitor-text") {
      script.monitorText = val;
    } else if (opt == "--monitor-length" && parseU32(val, u)) {
      script.monitorLength = u;
    } else if (opt == "--monitor-text-size" && parseU32(val, u)) {
      monitorPad = u;
    } else if (opt == "--monitors" && parseList(val, list) && list.size() == 6) {
      std::copy(list.begin(), list.end(), script.monitors.begin());
    } else if (opt == "--resolution-text") {
      script.resolutionText = val;
    } else if (opt == "--resolution-length" && parseU32(val, u)) {
      script.resolutionLength = u;
    } else if (opt == "--close-after" && halvane::test::hostStepFromName(val)) {
      script.closeAfter = halvane::test::hostStepFromName(val);
    } else if (opt == "--after-setup-hex" && parseHex(val, bytes) && !bytes.empty()) {
      script.afterSetup.push_back(bytes);
    } else if (opt == "--send" && namedMessage(val)) {
      script.afterSetupMessages.push_back(*namedMessage(val));
    } else if (opt == "--on-dimensions") {
      script.onDimensions =
          halvane::test::hostmsg::monitorText(halvane::test::hostmsg::kScreenCrop, val);
    } else if ((opt == "--on-switch" || opt == "--on-resolution") &&
               val.find('=') != std::string::npos) {
      const auto eq = val.find('=');
      const std::string key = val.substr(0, eq);
      auto reply = halvane::test::hostmsg::monitorText(halvane::test::hostmsg::kMonitorSwitch,
                                                       val.substr(eq + 1));
      if (opt == "--on-resolution") {
        script.onResolution[key] = std::move(reply);
      } else if (parseU32(key, u) && u < 65536) {
        script.onSwitch[static_cast<int>(u)] = std::move(reply);
      } else {
        return usage("bad --on-switch " + val);
      }
    } else if (opt == "--answer-web-id") {
      script.webId = val;
    } else if (opt == "--host-info-static") {
      script.hostInfoStatic = val;
    } else if (opt == "--host-info-dynamic") {
      script.hostInfoDynamic = val;
    } else if (opt == "--host-info-period") {
      char* end = nullptr;
      const double seconds = std::strtod(val.c_str(), &end);
      if (val.empty() || *end != '\0' || !(seconds >= 0) || seconds > 3600)
        return usage("bad --host-info-period " + val);
      script.hostInfoPeriod = std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    } else if (opt == "--control" && !val.empty()) {
      controlPath = val;
    } else if (opt == "--stream") {
      if (!readBinary(val, stream.annexB) || stream.annexB.empty())
        return usage("cannot read the stream " + val);
      streaming = true;
    } else if (opt == "--fps") {
      char* end = nullptr;
      stream.fps = std::strtod(val.c_str(), &end);
      if (val.empty() || *end != '\0' || stream.fps < 0)
        return usage("bad --fps " + val);
    } else if (opt == "--video-form" && (val == "63" || val == "64" || val == "legacy")) {
      stream.form = val == "63"   ? halvane::test::hostmsg::FrameForm::Type63
                    : val == "64" ? halvane::test::hostmsg::FrameForm::Type64
                                  : halvane::test::hostmsg::FrameForm::Legacy;
    } else if (opt == "--packets-per-frame" && parseU32(val, u) && u >= 1 && u <= 10) {
      stream.packetsPerFrame = u;
    } else if (opt == "--repeat" && parseU32(val, u)) {
      stream.repeat = static_cast<int>(u);
    } else if (opt == "--at-once-every" && parseU32(val, u)) {
      stream.atOnceEvery = u;
    } else if (opt == "--hold-until" && !val.empty()) {
      script.holdUntilFile = val;
    } else if (opt == "--log") {
      logPath = val;
    } else if (opt == "--input-log") {
      inputLogPath = val;
    } else {
      return usage("bad option " + opt + " " + val);
    }
  }
  if (streaming)
    script.stream = stream;
  if (script.monitorText.size() < monitorPad)
    script.monitorText.resize(monitorPad, 'x');

  // Signals are taken by sigwait below; the worker threads inherit the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  std::ofstream log;       // outlives the host, whose threads write to it
  std::ofstream inputLog;  // likewise
  std::mutex logMutex;     // the host's and the sound channel's threads share the log
  halvane::test::FakeHost host(script);
  if (!logPath.empty()) {
    log.open(logPath, std::ios::app);
    if (!log)
      return usage("cannot open " + logPath);
    host.setEventSink([&](const nlohmann::json& event) {
      std::lock_guard lock(logMutex);
      log << event.dump() << "\n";
      bool summary =
          (event["event"] == "step" && event["step"] == "done") || event["event"] == "closed";
      if (summary) {
        std::size_t index = event["connection"];
        auto logs = host.connections();
        if (index < logs.size()) {
          nlohmann::json s = halvane::test::toJson(logs[index]);
          s["event"] = "summary";
          s["connection"] = index;
          log << s.dump() << "\n";
        }
      }
      log.flush();
    });
  }
  if (!inputLogPath.empty()) {
    inputLog.open(inputLogPath, std::ios::app);
    if (!inputLog)
      return usage("cannot open " + inputLogPath);
    host.setInputSink([&](const nlohmann::json& message) {
      inputLog << message.dump() << "\n";
      inputLog.flush();
    });
  }
  bool ok = relayPort > 0 ? host.connectToRelay(relayPort) : host.listen(listenAddress, port);
  if (!ok) {
    std::cout << "ERROR " << host.error() << std::endl;
    return 1;
  }
  std::unique_ptr<halvane::test::FakeSoundServer> soundServer;
  if (sound) {
    sound->repeat = !soundOnce;
    soundServer =
        std::make_unique<halvane::test::FakeSoundServer>(*sound, [&](const nlohmann::json& event) {
          if (!log.is_open())
            return;
          std::lock_guard lock(logMutex);
          log << event.dump() << "\n";
          log.flush();
        });
    const bool up =
        relayPort > 0 ? soundServer->connectToRelay(relayPort) : soundServer->listen(listenAddress);
    if (!up) {
      std::cout << "ERROR " << soundServer->error() << std::endl;
      host.stop();
      return 1;
    }
  }
  std::optional<ControlSocket> control;
  if (!controlPath.empty()) {
    control.emplace(host, controlPath);
    std::string error;
    if (!control->listen(error)) {
      std::cout << "ERROR " << error << std::endl;
      host.stop();
      return 1;
    }
  }
  std::cout << "PORT " << host.port() << std::endl;

  int sig = 0;
  sigwait(&signals, &sig);
  if (control)
    control->stop();
  if (soundServer)
    soundServer->stop();
  host.stop();
  return 0;
}
