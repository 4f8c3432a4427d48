#pragma once
// The collaboration windows against the real session commands and application delegate:
// start-up with a link in memory behind the connection manager, the session up, and the
// bytes each window leaves on the link.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "platform/dispatch/SerialQueue.h"
#include "session/engine/connection/HLVBufferSocketReader.h"
#include "session/engine/connection/HLVConnectedHost.h"
#include "session/engine/transport/HLVLinkWriter.h"
#include "session/engine/launch/HLVVAppDelegateTestSupport.h"
#include "session/features/HLVSessionCommands.h"
#include "session/features/chat/HLVCollaboration.h"

namespace session::test {

class CollabTest : public DelegateTest {
 protected:
  using Bytes = std::vector<std::uint8_t>;

  void SetUp() override {
    DelegateTest::SetUp();
    HLVConnectedHost::resetForTests();
  }
  void TearDown() override {
    HLVMessageQueue::sharedHLVMessageQueue().waitUntilAllOperationsAreFinished();
    if (delegate && delegate->connectionManager())
      delegate->connectionManager()->backgroundQueue().sync([] {});
    mainQueue->runPending();
    DelegateTest::TearDown();
    commands.reset();
    HLVConnectedHost::resetForTests();
  }

  // os and version: the host's OS code and program version.
  void start(const char* os = "2", const char* version = "7.6.25",
             std::initializer_list<std::pair<const std::string, nlohmann::json>> extra = {}) {
    auto rec = record(extra);
    rec["host_os"] = os;
    rec["host_version"] = version;
    delegate = std::make_unique<HLVVAppDelegate>(encode(rec));
    delegate->setConnectionManagerFactory([] { return std::make_unique<RecordingManager>(); });
    commands = makeCommands ? makeCommands(*delegate) : std::make_shared<HLVSessionCommands>(*delegate);
    HLVFeatureServices::setShared(commands);
    delegate->applicationDidFinishLaunching();
    ASSERT_FALSE(exitStatus.has_value());
    ASSERT_TRUE(clock->waitForSleepers(1, 60000));
    clock->advance(std::chrono::seconds(1));
    delegate->joinStartThread();
    link = std::make_shared<HLVBufferSocketReader>(Bytes{});
    manager().setReadNWriter(link);
    manager().setIsNeedSessionAlive(true);
    state().setOsOfHost(os);
    state().setVersionOfHost(version);
    link->written();
  }

  HLVViewerConnectionManager& manager() { return *delegate->connectionManager(); }
  HLVCollaboration& part() { return dynamic_cast<HLVCollaboration&>(commands->collaborationPart()); }

  // What reached the link once the send queue, the manager's background queue and the
  // link's writer are done; the bytes are taken, so that the next call sees only what
  // followed.
  Bytes take() {
    HLVMessageQueue::sharedHLVMessageQueue().waitUntilAllOperationsAreFinished();
    manager().backgroundQueue().sync([] {});
    if (const auto writer = manager().linkWriter())
      writer->drain();
    const Bytes all = link->written();
    Bytes fresh(all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end());
    seen_ = all.size();
    return fresh;
  }

  // Whether any of the session's logs holds this text.
  static bool logged(const std::string& what) {
    HLVLogger::flushAll();
    for (HLVLogger* log :
         {&HLVLogger::instance(), &HLVLogger::instanceViewer(), &HLVLogger::instanceHost()}) {
      if (halvane::test::readFile(log->logFilePath()).find(what) != std::string::npos)
        return true;
    }
    return false;
  }

  // The session commands to start with (default: the program's own).
  std::function<std::shared_ptr<HLVSessionCommands>(HLVVAppDelegate&)> makeCommands;
  std::shared_ptr<HLVSessionCommands> commands;
  std::shared_ptr<HLVBufferSocketReader> link;

 private:
  std::size_t seen_ = 0;
};

}  // namespace session::test
