#pragma once
// Test set-up shared by the web-call tests: a fresh root, the test CA, a fresh HTTP
// client, a fixed machine and empty logs.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/http/Client.h"
#include "platform/store/UserDefaults.h"
#include "platform/system/Paths.h"
#include "platform/system/SystemInfo.h"
#include "session/engine/util/HLVLogger.h"
#include "session/engine/util/HLVUserPrefManager.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/TestSupport.h"

namespace session::testing_support {

class WebCallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(halvane::test::testCa().ok);
    platform::http::Client::setShared(platform::http::makeCurlClient());
    system_ = std::make_shared<platform::system::FixedSystemInfo>();
    system_->interfaces = {{"lo", "127.0.0.1", true, true}, {"eth0", "192.168.7.20", true, true}};
    platform::system::SystemInfo::setShared(system_);
    platform::store::UserDefaults::resetStandard();
    HLVLogger::resetForTests();
    for (HLVLogger* log : {&HLVLogger::instance(), &HLVLogger::instanceViewer()}) {
      platform::Paths::ensureDirectory(
          std::filesystem::path(log->logFilePath()).parent_path().string());
    }
    platform::Paths::ensureDirectory(std::filesystem::path(prefs().urlForPrefFile()).parent_path());
    ASSERT_TRUE(prefs().setHalvaneVersion("7.6.25"));
  }

  void TearDown() override {
    HLVLogger::flushAll();
    HLVLogger::resetForTests();
    platform::store::UserDefaults::resetStandard();
    platform::http::Client::setShared(nullptr);
    platform::system::SystemInfo::setShared(nullptr);
  }

  static HLVUserPrefManager::Pref prefs() {
    return HLVUserPrefManager::sharedHLVUserPrefManager().hostPref();
  }

  static std::string sharedLog() {
    HLVLogger::instance().flush();
    return halvane::test::readFile(HLVLogger::instance().logFilePath());
  }

  static std::string viewerLog() {
    HLVLogger::instanceViewer().flush();
    return halvane::test::readFile(HLVLogger::instanceViewer().logFilePath());
  }

  static std::vector<nlohmann::json> requests(const halvane::test::FakeBackend& backend) {
    std::vector<nlohmann::json> out;
    for (const auto& line : backend.records())
      out.push_back(nlohmann::json::parse(line));
    return out;
  }

  // Point the JSP origin at a back end (before the HTTP client sees the request).
  void useOrigin(const halvane::test::FakeBackend& backend) {
    origin_.reset();  // restore the earlier value before taking a new one
    origin_ = std::make_unique<halvane::test::ScopedEnv>("HALVANE_ORIGIN_JSP", backend.origin());
  }

  halvane::test::ScopedRoot root_;
  // Installed in the viewer folder, where the preference files have their standard paths.
  halvane::test::ScopedEnv bundle_{"HALVANE_BUNDLE_PATH",
                                   "/Library/Application Support/HLVViewForMac/HalvaneView.app"};
  halvane::test::ScopedEnv ca_{"HALVANE_CA_FILE", halvane::test::testCa().caFile};
  halvane::test::ScopedEnv notify_{"HALVANE_NOTIFY_URL", ""};
  std::unique_ptr<halvane::test::ScopedEnv> origin_;
  std::shared_ptr<platform::system::FixedSystemInfo> system_;
};

}  // namespace session::testing_support
