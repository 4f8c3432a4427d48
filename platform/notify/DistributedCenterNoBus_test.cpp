// Run with DBUS_SESSION_BUS_ADDRESS pointing nowhere.
#include "platform/notify/DistributedCenter.h"

#include <gtest/gtest.h>

#include "platform/dispatch/MainQueue.h"

namespace platform::notify {
namespace {

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
    ++n;
  return n;
}

TEST(DistributedCenterWithoutBus, PostsAreDroppedWithOneWarning) {
  auto queue = std::make_shared<dispatch::ManualMainQueue>();
  dispatch::MainQueue::setShared(queue);
  auto center = makeDBusDistributedCenter();
  int calls = 0;
  center->addObserver("n", [&](const Notification&) { ++calls; });
  store::PropertyList info;
  info.set("k", 1);
  testing::internal::CaptureStderr();
  center->post("n", "o", info);
  center->post("n");
  // shared() is a separate centre, so this post brings the second warning; the two posts above
  // have one warning between them.
  DistributedCenter::shared().post("n");
  const std::string err = testing::internal::GetCapturedStderr();
  // One warning from each centre, none for later posts.
  EXPECT_EQ(count(err, "no D-Bus session bus"), 2) << err;
  // Were a dropped post queued for local delivery instead, running the queue here would raise
  // calls.
  queue->runPending();
  EXPECT_EQ(calls, 0);
  center.reset();
  dispatch::MainQueue::setShared(nullptr);
}

}  // namespace
}  // namespace platform::notify
