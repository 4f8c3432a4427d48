/*
 * Runs the D-Bus banner against a fake notification daemon on a private bus, so the real desktop
 * is not involved. Each test starts the bus, then the daemon, then the banner, and pumps until the
 * daemon has recorded what was sent. The checks cover the escaped texts, the number a tracked
 * banner learns, and a bus without a service.
 */
#include "platform/ui/Banner.h"

#include <gtest/gtest.h>

#include "tests/support/PrivateBus.h"

namespace platform::ui {
namespace {

using halvane::test::FakeNotificationDaemon;
using halvane::test::PrivateBus;
using halvane::test::pumpUntil;
using halvane::test::TempDir;

TEST(BannerTest, TheDesktopServiceGetsEscapedPlainText) {
  PrivateBus bus;
  ASSERT_TRUE(bus.ok());
  TempDir dir;
  FakeNotificationDaemon daemon(bus.address(), dir.path() + "/banners.jsonl");
  ASSERT_TRUE(daemon.ready());

  auto banner = makeDBusBanner("HalvaneViewer", bus.address());
  banner->deliver({"Update <b>done</b>", "Version 7 & more", "<a href='x'>click</a>"});
  banner->deliver({"Second", "", ""});
  // deliver returns before the daemon has seen anything, so the records are read only once both
  // have arrived.
  ASSERT_TRUE(pumpUntil([&] { return daemon.banners().size() == 2; }));
  const auto banners = daemon.banners();
  EXPECT_EQ(banners[0]["app"], "HalvaneViewer");
  EXPECT_EQ(banners[0]["summary"], "Update &lt;b&gt;done&lt;/b&gt;");
  EXPECT_EQ(banners[0]["body"],
            "Version 7 &amp; more\n&lt;a href=&apos;x&apos;&gt;click&lt;/a&gt;");
  EXPECT_TRUE(banners[0]["actions"].empty());
  EXPECT_EQ(banners[1]["summary"], "Second");
  // Two empty parts give an empty body, not a lone line break.
  EXPECT_EQ(banners[1]["body"], "");
}

TEST(BannerTest, ATrackedBannerLearnsItsNumberToBeReplacedBy) {
  PrivateBus bus;
  ASSERT_TRUE(bus.ok());
  TempDir dir;
  FakeNotificationDaemon daemon(bus.address(), dir.path() + "/banners.jsonl");
  ASSERT_TRUE(daemon.ready());

  auto banner = makeDBusBanner("HalvaneView", bus.address());
  const auto first = banner->deliverTracked({"Halvane", "", "Clipboard Transfer Complete"});
  ASSERT_TRUE(pumpUntil([&] { return first() != 0; }));
  BannerContent again{"Halvane", "", "Clipboard Transfer Failed, Please retry."};
  // The number learned from the first reply travels back in the second call.
  again.replacesId = first();
  const auto second = banner->deliverTracked(again);
  ASSERT_TRUE(pumpUntil([&] { return second() != 0 && daemon.banners().size() == 2; }));
  // The daemon is expected to answer with a fresh number even for a replacing banner.
  EXPECT_NE(second(), first());
  EXPECT_EQ(daemon.banners()[1]["body"], "Clipboard Transfer Failed, Please retry.");

  // Without a service the number stays 0.
  PrivateBus empty;
  ASSERT_TRUE(empty.ok());
  auto nobody = makeDBusBanner("HalvaneView", empty.address());
  // The bus itself is up, so the 0 is meant to come from a call that no service answers.
  const auto lost = nobody->deliverTracked({"Halvane", "", "x"});
  EXPECT_EQ(lost(), 0u);
}

}  // namespace
}  // namespace platform::ui
