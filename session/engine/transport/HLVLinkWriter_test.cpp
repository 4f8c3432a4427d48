// The writer of the messages written straight on the session link, over the direct link to
// a host that reads and to one that has stopped reading: callers never wait, messages stay
// whole and in order beside the other writers, and a message that cannot get out within
// the limit (on the virtual clock) shuts the link down.
#include "session/engine/transport/HLVLinkWriter.h"

#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <atomic>
#include <future>
#include <thread>

#include "session/engine/transport/HLVSecSocketReader.h"
#include "session/engine/transport/TransportTestSupport.h"

namespace session {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::Fd;
using testing::readBytes;
using testing::readsToTheEnd;
using testing::tcpPair;
using Bytes = std::vector<std::uint8_t>;
using Message = HLVLinkWriter::Message;

std::string str(const Bytes& b) {
  return std::string(b.begin(), b.end());
}

// A chat-like message: type 11, the 8-byte block with the number, then the text.
Message numbered(std::uint32_t n, const std::string& text) {
  return {{11},
          {11, 0, 0, 0, std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8),
           std::uint8_t(n)},
          Bytes(text.begin(), text.end())};
}

class LinkWriterTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::dispatch::Clock::setShared(clock); }
  void TearDown() override { platform::dispatch::Clock::setShared(nullptr); }

  // A direct link whose host has stopped reading: a local stream pair filled until it
  // takes nothing more (it stays full while the peer does not read). A send would fail
  // only after ten minutes.
  std::pair<std::shared_ptr<HLVSecSocketReader>, Fd> stuckLink() {
    int pair[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const Bytes chunk(1 << 16, 0xAB);
    while (::send(pair[0], chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
    }
    while (::send(pair[0], chunk.data(), 1, MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
    }
    auto reader = std::make_shared<HLVSecSocketReader>(pair[0]);
    EXPECT_TRUE(reader->setSendTimeOut(10min));
    return {reader, Fd(pair[1])};
  }

  testing::TransportEnv env_;
  std::shared_ptr<platform::dispatch::VirtualClock> clock =
      std::make_shared<platform::dispatch::VirtualClock>();
};

TEST_F(LinkWriterTest, MessagesGoOutWholeInTheOrderHandedOver) {
  auto [ours, peer] = tcpPair();
  auto reader = std::make_shared<HLVSecSocketReader>(std::exchange(ours.fd, -1));
  HLVLinkWriter writer(reader);
  EXPECT_TRUE(writer.write(numbered(0xFFFFFFFB, "")));
  EXPECT_TRUE(writer.write(numbered(3, "hi\n")));
  EXPECT_TRUE(writer.write(HLVLinkWriter::typed(14, {1})));
  EXPECT_TRUE(writer.write({{20}}));
  // The last message of a session: written once the call returns.
  EXPECT_TRUE(writer.writeAndWait({{123}}, HLVLinkWriter::Duration(500)));
  const Bytes expected = {11,  11,  0,    0,  0, 0xFF, 0xFF, 0xFF, 0xFB,  // typing
                          11,  11,  0,    0,  0, 0,    0,    0,    3,     // a text
                          'h', 'i', '\n', 14, 1, 20,   123};
  EXPECT_EQ(readBytes(peer.fd, expected.size()), str(expected));
  EXPECT_FALSE(writer.linkGivenUp());
  EXPECT_TRUE(clock->timersDueIn().empty()) << "every written message's limit is disarmed";
}

// The host stops reading: handing messages over never waits; when the limit has passed
// without the first going out, the link is shut down, which wakes the session's reader, and
// later messages are dropped.
TEST_F(LinkWriterTest, AHostThatStopsReadingCostsTheLinkOnceTheLimitHasPassed) {
  auto [reader, peer] = stuckLink();
  std::future<std::int32_t> sessionRead = std::async(std::launch::async, [r = reader] {
    std::uint8_t b[1];
    return r->readExact(b, 1, false);  // the host sends nothing: blocked until the end
  });
  HLVLinkWriter writer(reader);
  // These return although the link takes nothing: a hang here is the fault.
  EXPECT_TRUE(writer.write(numbered(0xFFFFFFFB, "")));
  EXPECT_TRUE(writer.write(numbered(3, "hi\n")));
  EXPECT_TRUE(writer.write(HLVLinkWriter::typed(14, {1})));

  clock->advance(HLVLinkWriter::kWriteLimit - 1ms);
  EXPECT_FALSE(writer.linkGivenUp());
  EXPECT_EQ(sessionRead.wait_for(0s), std::future_status::timeout);
  clock->advance(1ms);
  EXPECT_TRUE(writer.linkGivenUp());
  EXPECT_EQ(sessionRead.get(), 0) << "the session's reader sees the link lost";
  EXPECT_TRUE(readsToTheEnd(peer.fd));
  EXPECT_FALSE(writer.write({{20}})) << "nothing more goes on a link given up";
  writer.drain();
  EXPECT_EQ(writer.waitingMessages(), 0u);
  EXPECT_NE(testing::viewerLogText().find(
                "link writer : the link moved nothing in time : link shut down"),
            std::string::npos);
}

// A slow link that keeps moving is not a dead one: a host end that takes 16 KB every 400 ms
// (about the uplink of a weak mobile connection) while the send queue writes a 1 MB
// picture, and a chat notice handed over just after the picture began. The notice waits
// behind the picture for longer than the limit, but the link stands and both arrive whole
// and in order; once the host stops reading altogether, the link is given up after the
// limit.
TEST_F(LinkWriterTest, ASlowLinkThatKeepsMovingStandsAndAStoppedOneIsGivenUp) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  // A small send buffer, so that the host's pace, not the buffer, sets the link's.
  const int buffer = 16384;
  ASSERT_EQ(::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer), 0);
  auto reader = std::make_shared<HLVSecSocketReader>(pair[0]);
  Fd host(pair[1]);
  HLVLinkWriter writer(reader);

  const Bytes picture(1 << 20, 0xCD);
  const std::uint8_t pictureType = 111;
  std::promise<void> holding;
  std::future<std::int32_t> queued = std::async(std::launch::async, [&, r = reader] {
    std::lock_guard lock(r->messageLock());  // as the send queue holds it for a message
    holding.set_value();
    return r->writeExact(picture.data(), &pictureType, static_cast<std::int32_t>(picture.size()),
                         false);
  });
  holding.get_future().wait();
  const Message notice = numbered(0xFFFFFFFB, "");
  ASSERT_TRUE(writer.write(notice));

  const std::size_t total = 1 + picture.size() + 1 + 8;
  std::string received;
  const auto takeAPiece = [&] {
    clock->advance(400ms);
    received += readBytes(host.fd, std::min<std::size_t>(16384, total - received.size()));
  };
  for (int step = 0; step < 50; ++step)
    takeAPiece();
  ASSERT_LT(received.size(), 1 + picture.size())
      << "after the limit the picture is still under way, so the notice has waited for longer";
  EXPECT_FALSE(writer.linkGivenUp());
  for (int step = 0; step < 25; ++step)
    takeAPiece();
  EXPECT_FALSE(writer.linkGivenUp()) << "30 s on the clock and the link stands";
  ASSERT_EQ(received.size(), total);
  EXPECT_EQ(queued.get(), static_cast<std::int32_t>(picture.size()));
  EXPECT_EQ(received[0], char(pictureType));
  EXPECT_EQ(received.substr(1, picture.size()), str(picture));
  EXPECT_EQ(received.substr(1 + picture.size()), str(notice[0]) + str(notice[1]));
  writer.drain();
  EXPECT_TRUE(clock->timersDueIn().empty()) << "an idle writer watches nothing";

  // The host stops reading with a message of ours under way: the piece being written
  // (larger than what the link holds) never completes, the link stands still.
  ASSERT_TRUE(writer.write({Bytes(1 << 20, 0xEE)}));
  clock->advance(HLVLinkWriter::kWriteLimit - 1ms);
  EXPECT_FALSE(writer.linkGivenUp());
  clock->advance(1ms);
  EXPECT_TRUE(writer.linkGivenUp());
  EXPECT_TRUE(readsToTheEnd(host.fd));
}

// A message written in time disarms its limit: time passing later costs nothing.
TEST_F(LinkWriterTest, AMessageThatWentOutIsNotTimedAnyMore) {
  auto [ours, peer] = tcpPair();
  auto reader = std::make_shared<HLVSecSocketReader>(std::exchange(ours.fd, -1));
  HLVLinkWriter writer(reader);
  EXPECT_TRUE(writer.write(HLVLinkWriter::typed(14, {1})));
  EXPECT_EQ(readBytes(peer.fd, 2), std::string("\x0e\x01", 2));
  writer.drain();
  clock->advance(HLVLinkWriter::kWriteLimit * 3);
  EXPECT_FALSE(writer.linkGivenUp());
  EXPECT_TRUE(writer.write({{20}}));
  EXPECT_EQ(readBytes(peer.fd, 1), std::string("\x14", 1));
}

// The session's last message waits at most its own time on the clock; a link that cannot
// take it by then is shut down, which also frees a message stuck in it.
TEST_F(LinkWriterTest, TheLastMessageWaitsOnlyItsBoundedTime) {
  const auto wait = HLVLinkWriter::Duration(500);
  struct Case {
    const char* name;
    bool otherMessageStuck;
  } cases[] = {{"another message stuck in the link", true},
               {"a full link and no other writer", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [reader, peer] = stuckLink();
    std::promise<void> holding;
    std::future<std::int32_t> stuck;
    if (c.otherMessageStuck) {
      // As the send queue holds a message: the lock for the whole of it.
      stuck = std::async(std::launch::async, [&, r = reader] {
        const Bytes big(4 << 20, 0xCD);
        std::lock_guard lock(r->messageLock());
        holding.set_value();
        return r->writeExact(big.data(), static_cast<std::int32_t>(big.size()), false);
      });
      holding.get_future().wait();
    }
    HLVLinkWriter writer(reader);
    std::atomic<bool> returned{false};
    std::future<bool> last = std::async(std::launch::async, [&] {
      const bool written = writer.writeAndWait({{123}}, wait);
      returned = true;
      return written;
    });
    ASSERT_TRUE(clock->waitForSleepers(1, 60000));
    clock->advance(wait - 1ms);
    EXPECT_FALSE(returned);
    clock->advance(1ms);
    EXPECT_FALSE(last.get());
    EXPECT_TRUE(writer.linkGivenUp());
    if (stuck.valid()) {
      EXPECT_EQ(stuck.get(), 0) << "the shut-down link frees the stuck writer";
    }
    EXPECT_TRUE(readsToTheEnd(peer.fd));
  }
}

// Beside writers that hold the link's message lock for each of their messages (the send
// queue, the set-up), every message reaches the host whole, and the writer's in the order
// they were handed over.
TEST_F(LinkWriterTest, MessagesStayWholeAndInOrderBesideTheOtherWriters) {
  auto [ours, peer] = tcpPair();
  auto reader = std::make_shared<HLVSecSocketReader>(std::exchange(ours.fd, -1));
  HLVLinkWriter writer(reader);
  constexpr int kMessages = 300;
  constexpr std::size_t kBody = 300;  // more than one send for a message now and then
  const std::string text(kBody, 'w');
  const std::size_t straight = 1 + 8 + kBody;
  const std::size_t queued = 1 + kBody;
  const std::size_t total = kMessages * straight + 2 * kMessages * queued;
  std::string received;
  std::thread collector([&, fd = peer.fd] { received = readBytes(fd, total); });
  auto queue = [&](std::uint8_t t) {
    const Bytes body(kBody, t);
    for (int i = 0; i < kMessages; ++i)
      reader->writeExact(body.data(), &t, static_cast<std::int32_t>(kBody), false);
  };
  std::thread a(queue, 'a'), b(queue, 'b');
  for (int i = 0; i < kMessages; ++i)
    ASSERT_TRUE(writer.write(numbered(static_cast<std::uint32_t>(i), text)));
  a.join();
  b.join();
  writer.drain();
  collector.join();
  ASSERT_EQ(received.size(), total);
  std::uint32_t next = 0;
  for (std::size_t at = 0; at < received.size();) {
    const char first = received[at];
    if (first == 'a' || first == 'b') {
      ASSERT_EQ(received.substr(at, queued), std::string(queued, first)) << "at " << at;
      at += queued;
      continue;
    }
    ASSERT_EQ(first, 11) << "at " << at;
    const Bytes expected = numbered(next, {})[1];
    ASSERT_EQ(received.substr(at + 1, 8), str(expected)) << "message " << next << " at " << at;
    ASSERT_EQ(received.substr(at + 9, kBody), text) << "at " << at;
    ++next;
    at += straight;
  }
  EXPECT_EQ(next, static_cast<std::uint32_t>(kMessages));
}

// Ending the writer (a teardown) drops what waits and frees a message stuck in the link by
// shutting it down, so that the join never waits on the host.
TEST_F(LinkWriterTest, StoppingDropsWhatWaitsAndNeverWaitsOnTheLink) {
  auto [reader, peer] = stuckLink();
  HLVLinkWriter writer(reader);
  EXPECT_TRUE(writer.write(numbered(1, "stuck\n")));
  EXPECT_TRUE(writer.write(numbered(2, "dropped\n")));
  ASSERT_TRUE(eventually([&] { return writer.waitingMessages() == 1; }))
      << "the first message never began";
  writer.stop();
  EXPECT_EQ(writer.waitingMessages(), 0u);
  EXPECT_FALSE(writer.write({{20}}));
  EXPECT_TRUE(readsToTheEnd(peer.fd));
  EXPECT_TRUE(clock->timersDueIn().empty()) << "no limit is left armed";
}

}  // namespace
}  // namespace session
