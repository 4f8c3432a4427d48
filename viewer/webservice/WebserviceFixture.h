#pragma once
// Test set-up for the calls that reach a back end: a fresh root with a stored program
// version, the test CA, a fresh HTTP client, every origin pointed at one fake back end,
// a shell that counts log-outs, and helpers that wait for handlers and read the log.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/http/Client.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/TestSupport.h"
#include "viewer/core/HLVLogger.h"
#include "viewer/core/HLVShellServices.h"
#include "viewer/core/HLVUserPrefManager.h"

namespace viewer::test {

class CountingShell : public HLVShellServices {
 public:
  void logoutOfApplication(const std::string& message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.push_back(message);
  }
  std::size_t logouts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> messages_;
};

// Counts calls of a handler and waits for them (on a condition, never on time alone).
class Calls {
 public:
  void hit() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++count_;
    threads_.push_back(std::this_thread::get_id());
    cv_.notify_all();
  }
  // Waits until at least n calls arrived; the bound only stops a broken test.
  bool waitFor(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(120), [&] { return count_ >= n; });
  }
  int count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }
  std::vector<std::thread::id> threads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  int count_ = 0;
  std::vector<std::thread::id> threads_;
};

class BackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(halvane::test::testCa().ok);
    platform::http::Client::setShared(platform::http::makeCurlClient());
    HLVUserPrefManager::resetSharedForTests();
    std::filesystem::create_directories(
        std::filesystem::path(HLVUserPrefManager::shared().userPrefPlist()).parent_path());
    std::filesystem::create_directories(
        std::filesystem::path(HLVLogger::logFilePath()).parent_path());
    HLVLogger::resetForTests();
    ASSERT_TRUE(HLVUserPrefManager::shared().setHalvaneVersion(std::string("7.6.25")));
    shell_ = std::make_shared<CountingShell>();
    HLVShellServices::setShared(shell_);
  }

  void TearDown() override {
    HLVLogger::resetForTests();
    HLVShellServices::setShared(nullptr);
    platform::http::Client::setShared(nullptr);
    HLVUserPrefManager::resetSharedForTests();
    origins_.clear();
  }

  // Every origin at this back end.
  void useBackend(const halvane::test::FakeBackend& backend) {
    origins_.clear();
    for (const char* name : {"HALVANE_ORIGIN_JSP", "HALVANE_ORIGIN_CGI", "HALVANE_ORIGIN_VERSION",
                             "HALVANE_ORIGIN_NEWJSP", "HALVANE_ORIGIN_SSO"})
      origins_.push_back(std::make_unique<halvane::test::ScopedEnv>(name, backend.origin()));
    origins_.push_back(std::make_unique<halvane::test::ScopedEnv>(
        "HALVANE_NOTIFY_URL", backend.origin() + "/cgi-bin/Notify_unicode"));
  }

  static std::vector<nlohmann::json> requests(const halvane::test::FakeBackend& backend) {
    std::vector<nlohmann::json> out;
    for (const auto& line : backend.records())
      out.push_back(nlohmann::json::parse(line));
    return out;
  }

  // The log's entries without their time stamps ("yyyy-MM-dd HH:mm:ss : ").
  static std::string logText() {
    HLVLogger::shared().flush();
    if (!std::filesystem::exists(HLVLogger::logFilePath()))
      return "";
    return halvane::test::readFile(HLVLogger::logFilePath());
  }
  static void clearLog() {
    HLVLogger::shared().flush();
    std::filesystem::remove(HLVLogger::logFilePath());
  }
  static bool logHas(const std::string& entry) {
    return logText().find(" : " + entry + "\n") != std::string::npos;
  }

  static std::string header(const nlohmann::json& request, const std::string& name) {
    for (const auto& h : request["headers"]) {
      const std::string line = h.get<std::string>();
      const auto colon = line.find(": ");
      if (colon != std::string::npos && line.substr(0, colon) == name)
        return line.substr(colon + 2);
    }
    return "<none>";
  }

  halvane::test::ScopedRoot root_;
  halvane::test::ScopedEnv ca_{"HALVANE_CA_FILE", halvane::test::testCa().caFile};
  std::vector<std::unique_ptr<halvane::test::ScopedEnv>> origins_;
  std::shared_ptr<CountingShell> shell_;
};

}  // namespace viewer::test
