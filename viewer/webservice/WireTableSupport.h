#pragma once
// What the back end reads from the requests a flow sent, field by field: the request is
// found by its path, its pairs are read the way the back end's readers read them (the
// multipart parts as they are, a form body or a query through python's form reader), and
// each row names the value one field must come out as, or nullopt for a field that must
// not be sent at all.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/http/Client.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/TestSupport.h"
#include "viewer/core/HLVUserPrefManager.h"
#include "viewer/webservice/WebserviceTestSupport.h"

namespace viewer::test {

struct WireRow {
  std::string path;  // the request target without its query
  std::string field;
  std::optional<std::string> read;  // what the back end reads; nullopt: no such field
  std::size_t nth = 0;              // which request of that path, in the order sent
};

// A stored token and topic full of characters that a careless encoder would change.
inline constexpr const char* kWireToken = "t+k/n= &x";
inline constexpr const char* kWireTopic = "pt+1 #a@b.c";

// Stores the program's version and the token and topic above, as a signed-in viewer holds
// them.
inline void storeWireSignIn() {
  auto& prefs = HLVUserPrefManager::shared();
  ASSERT_TRUE(prefs.setHalvaneVersion(std::string("7.6.25")));
  ASSERT_TRUE(prefs.setViewerToken(std::string(kWireToken)));
  ASSERT_TRUE(prefs.setProxyTopic(std::string(kWireTopic)));
}

// The back end's answer to a call that went well, carrying this message as it is.
inline nlohmann::json okAnswer(const nlohmann::json& message) {
  return {{"body", nlohmann::json{{"status", "OK"}, {"code", 200}, {"message", message}}.dump()}};
}

inline std::string wirePath(const nlohmann::json& request) {
  const std::string target = request.value("target", "");
  return target.substr(0, target.find('?'));
}

// The request's pairs, [[name, value], ...]: its multipart parts, else its form body, then
// the pairs of its query. Null when a body or query does not parse as a form.
inline nlohmann::json wirePairs(const nlohmann::json& request) {
  nlohmann::json out = nlohmann::json::array();
  if (request.contains("parts")) {
    out = request.at("parts");
  } else if (!request.value("body", "").empty()) {
    out = parseForm(request.at("body").get<std::string>());
    if (!out.is_array())
      return nullptr;
  }
  const std::string target = request.value("target", "");
  if (const auto q = target.find('?'); q != std::string::npos) {
    const auto query = parseForm(target.substr(q + 1));
    if (!query.is_array())
      return nullptr;
    for (const auto& p : query)
      out.push_back(p);
  }
  return out;
}

// Checks every row against the recorded requests; each failure names its row.
inline void expectWireTable(const std::vector<nlohmann::json>& requests,
                            const std::vector<WireRow>& table) {
  std::map<std::size_t, nlohmann::json> pairsOf;  // by index into requests
  for (const WireRow& row : table) {
    SCOPED_TRACE(row.path + " #" + std::to_string(row.nth) + " " + row.field);
    std::optional<std::size_t> index;
    std::size_t seen = 0;
    for (std::size_t i = 0; i < requests.size() && !index; ++i) {
      if (wirePath(requests[i]) == row.path && seen++ == row.nth)
        index = i;
    }
    if (!index) {
      ADD_FAILURE() << "no such request";
      continue;
    }
    if (!pairsOf.count(*index))
      pairsOf[*index] = wirePairs(requests[*index]);
    const nlohmann::json& pairs = pairsOf[*index];
    if (!pairs.is_array()) {
      ADD_FAILURE() << "unreadable request: " << requests[*index].dump();
      continue;
    }
    std::vector<std::string> values;
    for (const auto& p : pairs) {
      if (p[0] == row.field)
        values.push_back(p[1].get<std::string>());
    }
    EXPECT_LE(values.size(), 1u) << "field sent more than once";
    const std::optional<std::string> read =
        values.empty() ? std::nullopt : std::optional<std::string>(values.front());
    EXPECT_EQ(read, row.read);
  }
}

// A wire table's fixture part: the test CA trusted while the test lives; start() runs one
// fake back end on a script, gives the program a fresh HTTP client and points the named
// origins (and each named address, the back end's origin and a path) at it; sent() is what
// the back end read, in order. The fixture calls stop() from its TearDown.
class WireBackend {
 public:
  explicit WireBackend(std::vector<const char*> origins,
                       std::vector<std::pair<const char*, std::string>> addresses = {})
      : origins_(std::move(origins)), addresses_(std::move(addresses)) {}

  void start(const nlohmann::json& script) {
    ASSERT_TRUE(halvane::test::testCa().ok);
    backend_ = std::make_unique<halvane::test::FakeBackend>(script.dump());
    ASSERT_TRUE(backend_->started()) << backend_->error();
    platform::http::Client::setShared(platform::http::makeCurlClient());
    for (const char* name : origins_)
      env_.push_back(std::make_unique<halvane::test::ScopedEnv>(name, backend_->origin()));
    for (const auto& [name, path] : addresses_)
      env_.push_back(std::make_unique<halvane::test::ScopedEnv>(name, backend_->origin() + path));
  }
  void stop() {
    platform::http::Client::setShared(nullptr);
    env_.clear();
    backend_.reset();
  }
  std::vector<nlohmann::json> sent() const {
    std::vector<nlohmann::json> out;
    for (const auto& line : backend_->records())
      out.push_back(nlohmann::json::parse(line));
    return out;
  }
  std::size_t sentTo(const std::string& path) const {
    std::size_t n = 0;
    for (const auto& r : sent())
      n += wirePath(r) == path;
    return n;
  }

 private:
  halvane::test::ScopedEnv ca_{"HALVANE_CA_FILE", halvane::test::testCa().caFile};
  std::vector<const char*> origins_;
  std::vector<std::pair<const char*, std::string>> addresses_;
  std::unique_ptr<halvane::test::FakeBackend> backend_;
  std::vector<std::unique_ptr<halvane::test::ScopedEnv>> env_;
};

}  // namespace viewer::test
