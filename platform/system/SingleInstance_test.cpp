/*
 * Starts copies of SingleInstance against a private bus and checks what claim() reports: the first
 * copy gets the name, a later one activates it, and the name is free again once its owner is
 * destroyed. A last case gives an address with no bus behind it and expects noBus.
 */
#include "platform/system/SingleInstance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/support/PrivateBus.h"

namespace platform::system {
namespace {

using halvane::test::PrivateBus;
using halvane::test::pumpUntil;

TEST(SingleInstanceTest, ALaterStartActivatesTheFirstCopy) {
  PrivateBus bus;
  ASSERT_TRUE(bus.ok());
  int activations = 0;
  SingleInstance first([&] { ++activations; }, SingleInstance::kViewerName, bus.address());
  ASSERT_EQ(first.claim(), SingleInstance::Outcome::first);

  // The later copy blocks on its call, so it runs on its own thread while this one turns
  // the event loop that answers.
  std::atomic<int> outcome{-1};
  std::thread later([&] {
    SingleInstance second([] { ADD_FAILURE() << "a later copy is never activated"; },
                          SingleInstance::kViewerName, bus.address());
    // The outcome crosses threads as an int, since -1 lies outside the enum's values 0 to 2 and so
    // means claim() has not returned yet.
    outcome = static_cast<int>(second.claim());
  });
  ASSERT_TRUE(pumpUntil([&] { return outcome.load() != -1; }));
  later.join();
  EXPECT_EQ(outcome.load(), static_cast<int>(SingleInstance::Outcome::otherActivated));
  EXPECT_TRUE(pumpUntil([&] { return activations == 1; }));
  EXPECT_EQ(activations, 1);
}

TEST(SingleInstanceTest, TheNameIsFreeAgainOnceTheFirstCopyEnds) {
  PrivateBus bus;
  ASSERT_TRUE(bus.ok());
  {
    // The inner scope destroys the first copy before the next one claims the name.
    SingleInstance first([] {}, SingleInstance::kViewerName, bus.address());
    ASSERT_EQ(first.claim(), SingleInstance::Outcome::first);
  }
  SingleInstance next([] {}, SingleInstance::kViewerName, bus.address());
  EXPECT_EQ(next.claim(), SingleInstance::Outcome::first);
}

TEST(SingleInstanceTest, WithoutABusTheProgramRunsAlone) {
  SingleInstance alone([] {}, SingleInstance::kViewerName,
                       "unix:path=/nonexistent/halvane-test-bus");
  EXPECT_EQ(alone.claim(), SingleInstance::Outcome::noBus);
}

}  // namespace
}  // namespace platform::system
