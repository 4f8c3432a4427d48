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
//   --log FILE               JSON lines: every event, and a "summary" of a connection when
//                            its set-up is done and when it ends
#include <signal.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

#include "tests/peers/fakehost/FakeHost.h"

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
  std::size_t monitorPad = 0;

  for (int i = 1; i < argc; ++i) {
    std::string opt = argv[i];
    if (opt == "--byte-by-byte") {
      script.byteByByte = true;
      continue;
    }
    if (i + 1 >= argc)
      return usage("missing value for " + opt);
    std::string val = argv[++i];
    std::uint32_t u = 0;
    std::vector<std::uint32_t> list;
    Bytes bytes;
    if (opt == "--listen") {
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
    } else if (opt == "--log") {
      logPath = val;
    } else {
      return usage("bad option " + opt + " " + val);
    }
  }
  if (script.monitorText.size() < monitorPad)
    script.monitorText.resize(monitorPad, 'x');

  // Signals are taken by sigwait below; the worker threads inherit the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  std::ofstream log;  // outlives the host, whose threads write to it
  halvane::test::FakeHost host(script);
  if (!logPath.empty()) {
    log.open(logPath, std::ios::app);
    if (!log)
      return usage("cannot open " + logPath);
    host.setEventSink([&](const nlohmann::json& event) {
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
  bool ok = relayPort > 0 ? host.connectToRelay(relayPort) : host.listen(listenAddress, port);
  if (!ok) {
    std::cout << "ERROR " << host.error() << std::endl;
    return 1;
  }
  std::cout << "PORT " << host.port() << std::endl;

  int sig = 0;
  sigwait(&signals, &sig);
  host.stop();
  return 0;
}
