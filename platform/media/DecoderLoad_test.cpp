#include "platform/media/DecoderLoad.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <sched.h>

namespace platform::media {
namespace {

using std::chrono::microseconds;

// Decodes of `decode` microseconds each, one every `period`.
double busyAfter(std::vector<std::pair<int, int>> decodesAndPeriods) {
  DecoderLoad load;
  int64_t at = 1'000'000;
  for (const auto& [decode, period] : decodesAndPeriods) {
    const int64_t start = at + period - decode;
    load.decoded(microseconds(start), microseconds(at + period));
    at += period;
  }
  return load.busy();
}

TEST(DecoderLoad, TellsAnIdleDecoderFromOneThatDecodesBackToBack) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, int>> decodes;  // (decode, period) in microseconds
    double low;
    double high;
  };
  const std::vector<Case> cases = {
      {"one decode: nothing to go by", {{13'000, 13'000}}, 0, 0},
      {"4K at 30 frames a second: waits most of the time",
       {{13'000, 33'333}, {13'000, 33'333}, {13'000, 33'333}, {13'000, 33'333}}, 0.35, 0.45},
      {"as fast as the link takes them: decodes back to back",
       {{13'000, 13'300}, {13'000, 13'300}, {13'000, 13'300}, {13'000, 13'300}}, 0.95, 1.0},
      {"a quick picture among busy ones, started as soon as the one before was done",
       {{13'000, 13'300}, {13'000, 13'300}, {13'000, 13'300}, {2'000, 2'300}}, 0.75, 1.0},
      {"one late frame among busy ones stays busy",
       {{13'000, 13'300}, {13'000, 13'300}, {13'000, 13'300}, {13'000, 16'000}}, 0.75, 1.0},
      {"back to waiting: idle again within a few pictures",
       {{13'000, 13'300}, {13'000, 13'300}, {13'000, 33'333}, {13'000, 33'333}, {13'000, 33'333}},
       0.35, 0.6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const double busy = busyAfter(c.decodes);
    EXPECT_GE(busy, c.low);
    EXPECT_LE(busy, c.high);
  }
}

TEST(DecoderLoad, AClockGoingBackwardsIsIgnored) {
  DecoderLoad load;
  load.decoded(microseconds(100), microseconds(200));
  load.decoded(microseconds(250), microseconds(300));
  const double before = load.busy();
  EXPECT_GT(before, 0);
  load.decoded(microseconds(400), microseconds(350));  // ends before it starts
  load.decoded(microseconds(100), microseconds(150));  // ends before the last one did
  EXPECT_EQ(load.busy(), before);
  EXPECT_FALSE(DecoderLoad().isBusy());
}

// The policy is the calling thread's own: a thread of the test, so that the runner's stays
// as it was. Each row starts the reader at a policy, goes ahead and goes back.
TEST(DecoderLoad, AReaderAheadOfTheDecoderWaitsForTheProcessorItIsWokenOn) {
  struct Case {
    const char* what;
    int before;  // the reader's policy before it goes ahead
    int ahead;   // its policy while ahead
  };
  const std::vector<Case> cases = {
      {"the usual policy", SCHED_OTHER, SCHED_BATCH | SCHED_RESET_ON_FORK},
      {"the usual policy, not passed on", SCHED_OTHER | SCHED_RESET_ON_FORK,
       SCHED_BATCH | SCHED_RESET_ON_FORK},
      {"an idle thread stays idle", SCHED_IDLE, SCHED_IDLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<int> policies;
    std::thread reader([&] {
      const sched_param zero{};
      ASSERT_EQ(sched_setscheduler(0, c.before, &zero), 0);
      EXPECT_TRUE(readAheadOfDecoder(true));
      EXPECT_TRUE(readAheadOfDecoder(true));  // already ahead: the first policy is kept
      policies.push_back(sched_getscheduler(0));
      EXPECT_TRUE(readAheadOfDecoder(false));
      policies.push_back(sched_getscheduler(0));
      EXPECT_TRUE(readAheadOfDecoder(false));  // back already
      policies.push_back(sched_getscheduler(0));
    });
    reader.join();
    EXPECT_EQ(policies, (std::vector<int>{c.ahead, c.before, c.before}));
  }
  EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER);
}

}  // namespace
}  // namespace platform::media
