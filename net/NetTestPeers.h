#pragma once
// Test helpers for the net tests: start the loopback peers of tests/peers and read the
// JSON lines they write when a connection has ended.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/PeerProcess.h"

namespace net::testing {

using halvane::test::PeerProcess;
using halvane::test::testCa;

enum class Cert { Trusted, SelfSigned, WrongHost, Expired };

inline std::pair<std::string, std::string> certFiles(Cert cert) {
  const auto& ca = testCa();
  switch (cert) {
    case Cert::SelfSigned:
      return {ca.selfSignedCert, ca.selfSignedKey};
    case Cert::WrongHost:
      return {ca.wrongHostCert, ca.wrongHostKey};
    case Cert::Expired:
      return {ca.expiredCert, ca.expiredKey};
    case Cert::Trusted:
      break;
  }
  return {ca.serverCert, ca.serverKey};
}

inline std::string peerScript(const char* name) {
  return halvane::test::sourceDir() + "/tests/peers/" + name;
}

// tests/peers/ws_raw_tls_server.py in `mode`.
inline std::unique_ptr<PeerProcess> startRawServer(const std::string& mode,
                                                   Cert cert = Cert::Trusted,
                                                   bool tls1Only = false,
                                                   bool noTls = false) {
  auto [certFile, keyFile] = certFiles(cert);
  std::vector<std::string> argv{halvane::test::kPython, peerScript("ws_raw_tls_server.py"),
                                "--mode", mode};
  if (noTls) {
    argv.push_back("--no-tls");
  } else {
    argv.insert(argv.end(), {"--cert", certFile, "--key", keyFile});
  }
  if (tls1Only)
    argv.push_back("--tls1-only");
  return std::make_unique<PeerProcess>(argv);
}

// tests/peers/ws_raw_tls_server.py in `mode`, serving the given certificate and key.
inline std::unique_ptr<PeerProcess> startRawServerWith(const std::string& mode,
                                                       const std::string& certFile,
                                                       const std::string& keyFile) {
  return std::make_unique<PeerProcess>(
      std::vector<std::string>{halvane::test::kPython, peerScript("ws_raw_tls_server.py"), "--mode",
                               mode, "--cert", certFile, "--key", keyFile});
}

// tests/peers/ws_tls_server.py with the CA-signed certificate for localhost.
inline std::unique_ptr<PeerProcess> startWsServer() {
  auto [certFile, keyFile] = certFiles(Cert::Trusted);
  return std::make_unique<PeerProcess>(
      std::vector<std::string>{halvane::test::kPython, peerScript("ws_tls_server.py"), "--cert",
                               certFile, "--key", keyFile});
}

// The JSON lines the peer wrote after its port line.
inline std::vector<nlohmann::json> records(const PeerProcess& peer) {
  std::vector<nlohmann::json> out;
  std::istringstream in(peer.output());
  for (std::string line; std::getline(in, line);) {
    auto value = nlohmann::json::parse(line, nullptr, false);
    if (!value.is_discarded())
      out.push_back(std::move(value));
  }
  return out;
}

// Waits (for the peer, not for a rule under test) until a connection record has arrived.
inline std::optional<nlohmann::json> waitForRecord(
    const PeerProcess& peer,
    const std::function<bool(const nlohmann::json&)>& match = [](const nlohmann::json&) {
      return true;
    }) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& r : records(peer)) {
      if (match(r))
        return r;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

}  // namespace net::testing
