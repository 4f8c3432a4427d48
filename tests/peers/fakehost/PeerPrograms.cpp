/*
 * Starts the Python peer programs as child processes and lets a test follow what they log. start()
 * puts the script and an empty log into the temporary directory and launches the program; log()
 * rereads that file on each call, and waitForLog() polls through it. The two constructors pick the
 * program, and the relay's also waits for a second port in the program's output.
 */
#include "tests/peers/fakehost/PeerPrograms.h"

#include <cstdlib>
#include <thread>

namespace halvane::test {

void ScriptedPeer::start(const std::string& program,
                         const std::string& scriptJson,
                         const std::string& authorization) {
  const TestCa& ca = testCa();
  // Without a test CA peer_ stays null, so started() is false and port() is 0.
  if (!ca.ok)
    return;
  std::string scriptPath = dir_.path() + "/script.json";
  logPath_ = dir_.path() + "/log.jsonl";
  writeFile(scriptPath, scriptJson);
  // The log exists before the program runs, so an early log() reads an empty file.
  writeFile(logPath_, "");
  peer_ = std::make_unique<PeerProcess>(std::vector<std::string>{
      kPython, sourceDir() + "/tests/peers/" + program, "--cert", ca.serverCert, "--key",
      ca.serverKey, "--script", scriptPath, "--log", logPath_, "--authorization", authorization});
}

std::vector<nlohmann::json> ScriptedPeer::log() const {
  std::vector<nlohmann::json> entries;
  if (logPath_.empty())
    return entries;
  std::string text = readFile(logPath_);
  std::size_t start = 0;
  // A line still being written (no newline yet) is left for the next call.
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    // Blank lines are skipped; a line that is not JSON becomes a discarded value instead of
    // throwing.
    if (nl > start)
      entries.push_back(nlohmann::json::parse(text.substr(start, nl - start), nullptr, false));
  }
  return entries;
}

bool ScriptedPeer::waitForLog(const std::function<bool(const std::vector<nlohmann::json>&)>& pred,
                              std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Tested before the deadline, so pred runs at least once even with a zero time-out.
    if (pred(log()))
      return true;
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    // Waiting for another process's file; no timing rule is being measured here.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

BrokerPeer::BrokerPeer(const std::string& scriptJson, const std::string& authorization) {
  start("broker.py", scriptJson, authorization);
}

RelayProxyPeer::RelayProxyPeer(const std::string& scriptJson, const std::string& authorization) {
  start("relay_proxy.py", scriptJson, authorization);
  if (!started())
    return;
  // The host-side port follows the PORT line at once.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    std::string out = peer_->output();
    std::size_t at = out.find("HOSTPORT ");
    // The newline must be there too, or a port cut off midway would be read as a smaller number.
    // After 10 seconds without it hostPort_ stays 0.
    if (at != std::string::npos && out.find('\n', at) != std::string::npos) {
      hostPort_ = std::atoi(out.c_str() + at + 9);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace halvane::test
