/*
 * Puts test doubles in place of the process-wide secret store, workspace and alerts for the length
 * of one test, and takes them out again in the destructor. The doubles are public members, so a
 * test can script or inspect them. Because the shared slots are process-wide, two fixtures alive
 * at once would disturb each other: the first to go empties the slots for both.
 */
#pragma once
// Shared by the launch tests: a files root, a bin folder with (or without) stub programs,
// the recording workspace and scripted alerts.
#include <sys/stat.h>

#include <memory>
#include <string>

#include "platform/store/SecretStore.h"
#include "platform/system/Workspace.h"
#include "platform/ui/Alerts.h"
#include "tests/support/TestSupport.h"
#include "viewer/core/HLVLocalized.h"
#include "viewer/core/HLVLogger.h"
#include "viewer/core/HLVUserPrefManager.h"

namespace viewer::test {

class LaunchFixture {
 public:
  explicit LaunchFixture(bool withPrograms = true) : binEnv_("HALVANE_BIN_DIR", bin_.path()) {
    HLVLogger::resetForTests();
    HLVUserPrefManager::resetSharedForTests();
    platform::store::SecretStore::setSharedForTests(secrets);
    platform::system::Workspace::setShared(workspace);
    platform::ui::Alerts::setShared(alerts);
    if (withPrograms) {
      addProgram("HalvaneView");
      addProgram("Morvenal");
    }
  }
  ~LaunchFixture() {
    platform::ui::Alerts::setShared(nullptr);
    platform::system::Workspace::setShared(nullptr);
    platform::store::SecretStore::setSharedForTests(nullptr);
    HLVUserPrefManager::resetSharedForTests();
  }
  void addProgram(const std::string& name) {
    const std::string path = bin_.path() + "/" + name;
    // The script exits 0 at once. The chmod below gives its owner the execute right, without which
    // it could not be started.
    halvane::test::writeFile(path, "#!/bin/sh\nexit 0\n");
    ::chmod(path.c_str(), 0700);
  }
  const std::string& root() const { return root_.path(); }

  std::shared_ptr<platform::store::MemorySecretStore> secrets =
      std::make_shared<platform::store::MemorySecretStore>();
  std::shared_ptr<platform::system::RecordingWorkspace> workspace =
      std::make_shared<platform::system::RecordingWorkspace>();
  std::shared_ptr<platform::ui::ScriptedAlerts> alerts =
      std::make_shared<platform::ui::ScriptedAlerts>();

 private:
  halvane::test::ScopedRoot root_;
  // Must stay declared before binEnv_: members are built in declaration order and binEnv_ reads
  // bin_.path().
  halvane::test::TempDir bin_;
  halvane::test::ScopedEnv binEnv_;
};

}  // namespace viewer::test
