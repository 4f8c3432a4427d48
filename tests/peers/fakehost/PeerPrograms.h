#pragma once
// The broker and relay proxy programs of tests/peers, started for one test: each serves the
// test CA's localhost certificate on 127.0.0.1, runs the given script (see the program's
// header for its form) and logs what it received as JSON lines.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/PeerProcess.h"
#include "tests/support/TestSupport.h"

namespace halvane::test {

class ScriptedPeer {
 public:
  bool started() const { return peer_ && peer_->port() > 0; }
  int port() const { return peer_ ? peer_->port() : 0; }
  std::string error() const { return peer_ ? peer_->error() : "not started"; }
  // "localhost:<port>", the authority that matches the certificate.
  std::string authority() const { return "localhost:" + std::to_string(port()); }
  // The log so far, one object per complete line.
  std::vector<nlohmann::json> log() const;
  // Polls the log until pred holds or the time-out passes.
  bool waitForLog(const std::function<bool(const std::vector<nlohmann::json>&)>& pred,
                  std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

 protected:
  ScriptedPeer() = default;
  void start(const std::string& program,
             const std::string& scriptJson,
             const std::string& authorization);

  TempDir dir_;
  std::string logPath_;
  std::unique_ptr<PeerProcess> peer_;
};

// tests/peers/broker.py: the host-listing WebSocket server.
class BrokerPeer : public ScriptedPeer {
 public:
  BrokerPeer(const std::string& scriptJson, const std::string& authorization);
};

// tests/peers/relay_proxy.py: the relay proxy; fake hosts join it at hostPort().
class RelayProxyPeer : public ScriptedPeer {
 public:
  RelayProxyPeer(const std::string& scriptJson, const std::string& authorization);
  int hostPort() const { return hostPort_; }

 private:
  int hostPort_ = 0;
};

}  // namespace halvane::test
