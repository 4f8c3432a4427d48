/*
 * Exercises the in-process centre from one thread and from several. Delivery is synchronous, so
 * most checks simply post and then look at what the handlers wrote into local variables. The tests
 * cover the order of calls, changes to the observer list during a post, nested posts, and the rule
 * that handlers run on the posting thread. All but the last use a centre of their own, so no
 * observers carry over between them.
 */
#include "platform/notify/LocalCenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace platform::notify {
namespace {

using store::PropertyList;

TEST(LocalCenter, CallsObserversOfTheNameInOrderOfAddition) {
  LocalCenter center;
  std::vector<std::string> calls;
  center.addObserver("A", [&](const Notification& n) {
    calls.push_back("1:" + n.name + ":" + n.object + ":" +
                    std::to_string(n.userInfo.get("k").integerValue()));
  });
  center.addObserver("B", [&](const Notification&) { calls.push_back("B"); });
  center.addObserver("A", [&](const Notification&) { calls.push_back("2"); });
  center.addObserver("A", [&](const Notification&) { calls.push_back("3"); });
  PropertyList info;
  info.set("k", 42);
  center.post("A", "obj", info);
  EXPECT_EQ(calls, (std::vector<std::string>{"1:A:obj:42", "2", "3"}));
  calls.clear();
  // With no observer of that name, the post does nothing.
  center.post("C");
  EXPECT_TRUE(calls.empty());
}

TEST(LocalCenter, RemovedObserverIsNotCalled) {
  LocalCenter center;
  int a = 0, b = 0;
  const ObserverId ida = center.addObserver("N", [&](const Notification&) { ++a; });
  center.addObserver("N", [&](const Notification&) { ++b; });
  center.removeObserver(ida);
  center.removeObserver(ida);    // twice: harmless
  center.removeObserver(99999);  // unknown: harmless
  center.post("N");
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 1);
}

TEST(LocalCenter, ObserversMayChangeTheListWhileAPostRuns) {
  LocalCenter center;
  std::vector<std::string> calls;
  // Declared ahead because the handlers capture them by reference and read them only when they
  // run, after addObserver() has returned the ids.
  ObserverId second = 0, self = 0;
  center.addObserver("N", [&](const Notification&) {
    calls.push_back("first");
    center.removeObserver(second);  // not yet called: skipped in this post
    center.addObserver("N", [&](const Notification&) { calls.push_back("added"); });
  });
  second = center.addObserver("N", [&](const Notification&) { calls.push_back("second"); });
  self = center.addObserver("N", [&](const Notification&) {
    calls.push_back("self");
    center.removeObserver(self);
  });
  // The post starts with three targets: first, second and self. The first handler removes the
  // second, which is then skipped, and adds one that has to wait for the next post.
  center.post("N");
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "self"}));
  calls.clear();
  // The first observer adds another one each time it runs.
  center.post("N");
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "added"}));
}

// The inner post runs to its end inside the outer handler. If handlers ran under the centre's
// lock, which isn't recursive, this would deadlock.
TEST(LocalCenter, ObserverMayPostAgain) {
  LocalCenter center;
  std::vector<std::string> calls;
  center.addObserver("outer", [&](const Notification&) {
    calls.push_back("outer");
    center.post("inner");
  });
  center.addObserver("inner", [&](const Notification&) { calls.push_back("inner"); });
  center.post("outer");
  EXPECT_EQ(calls, (std::vector<std::string>{"outer", "inner"}));
}

TEST(LocalCenter, ObserversRunOnThePostersThread) {
  LocalCenter center;
  std::thread::id seen;
  center.addObserver("N", [&](const Notification&) { seen = std::this_thread::get_id(); });
  std::thread::id poster;
  std::thread t([&] {
    poster = std::this_thread::get_id();
    center.post("N");
  });
  // The join also makes it safe to read what the other thread wrote to seen and poster.
  t.join();
  EXPECT_EQ(seen, poster);
  EXPECT_NE(seen, std::this_thread::get_id());
}

// Each thread has a name of its own and adds exactly one call per round, so each counter must end
// at 300. A lost call would leave it lower, a call after removal higher.
TEST(LocalCenter, ThreadsMayAddPostAndRemoveAtOnce) {
  LocalCenter center;
  constexpr int kThreads = 4;
  constexpr int kRounds = 300;
  std::atomic<int> counts[kThreads] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string name = "N" + std::to_string(t);
      for (int i = 0; i < kRounds; ++i) {
        const ObserverId id =
            center.addObserver(name, [&, t](const Notification&) { ++counts[t]; });
        center.post(name);
        // Nobody observes this name; the post just makes deliver() walk the list while other
        // threads change it.
        center.post("shared");
        center.removeObserver(id);
        center.post(name);  // removed: not counted
      }
    });
  }
  for (auto& th : threads)
    th.join();
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(counts[t].load(), kRounds);
}

TEST(LocalCenter, SharedIsOneCentre) {
  EXPECT_EQ(&LocalCenter::shared(), &LocalCenter::shared());
  int calls = 0;
  // The shared centre lives on after the test, hence a name used only here and the removal below,
  // before calls goes out of scope.
  const ObserverId id = LocalCenter::shared().addObserver("LocalCenterTest.shared",
                                                          [&](const Notification&) { ++calls; });
  LocalCenter::shared().post("LocalCenterTest.shared");
  LocalCenter::shared().removeObserver(id);
  LocalCenter::shared().post("LocalCenterTest.shared");
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace platform::notify
