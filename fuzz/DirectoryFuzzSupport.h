#pragma once
// What the host-directory fuzzers share: a temporary root, a main queue they run by hand,
// an in-process notification centre, the preference folder, and the directory's manager
// with its feed on and no socket behind it.
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/dispatch/MainQueue.h"
#include "platform/notify/DistributedCenter.h"
#include "viewer/core/HLVUserPrefManager.h"
#include "viewer/hostdirectory/HLVHostListManager.h"

namespace fuzz {

// Sets the process up under a fresh root named after pattern ("/tmp/...-XXXXXX") and
// returns the main queue to run after each input.
inline std::shared_ptr<platform::dispatch::ManualMainQueue> setUpDirectory(const char* pattern) {
  std::string dir(pattern);
  if (!mkdtemp(dir.data()))
    std::abort();
  setenv("HALVANE_ROOT", dir.c_str(), 1);
  auto main = std::make_shared<platform::dispatch::ManualMainQueue>();
  platform::dispatch::MainQueue::setShared(main);
  platform::notify::DistributedCenter::setShared(
      std::make_shared<platform::notify::InProcessDistributedCenter>());
  auto& prefs = viewer::HLVUserPrefManager::shared();
  std::filesystem::create_directories(std::filesystem::path(prefs.userPrefPlist()).parent_path());
  // Messages reach the dispatcher only while the feed is on; no socket is opened.
  auto& manager = viewer::HLVHostListManager::shared();
  manager.setSocketStarter([](viewer::HLVWebSocket&, const std::string&) {});
  manager.isConnectionON = true;
  return main;
}

}  // namespace fuzz
