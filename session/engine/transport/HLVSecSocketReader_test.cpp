#include "session/engine/transport/HLVSecSocketReader.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include "session/engine/transport/TransportTestSupport.h"

namespace session {
namespace {

using testing::eventually;
using testing::Fd;
using testing::readBytes;
using testing::tcpPair;

std::string str(const std::uint8_t* p, std::size_t n) {
  return std::string(reinterpret_cast<const char*>(p), n);
}

TEST(HLVSecSocketReader, CountOfZeroOrLessReadsAndWritesNothing) {
  auto [ours, peer] = tcpPair();
  HLVSecSocketReader reader(std::exchange(ours.fd, -1));
  ::send(peer.fd, "x", 1, 0);
  std::uint8_t buffer[4] = {9, 9, 9, 9};
  EXPECT_EQ(reader.readExact(buffer, 0, true), 0);
  EXPECT_EQ(reader.readExact(buffer, -3, true), 0);
  EXPECT_EQ(buffer[0], 9);
  EXPECT_EQ(reader.writeExact(buffer, 0, false), 0);
  EXPECT_EQ(reader.writeExact(buffer, -1, false), 0);
  // The byte the peer sent is still the first one there, and nothing reached the peer.
  EXPECT_EQ(reader.readExact(buffer, 1, true), 1);
  EXPECT_EQ(buffer[0], 'x');
  char c;
  EXPECT_EQ(::recv(peer.fd, &c, 1, MSG_DONTWAIT), -1);
}

TEST(HLVSecSocketReader, TypedWritePutsTheTypeByteBeforeTheMessage) {
  auto [ours, peer] = tcpPair();
  HLVSecSocketReader reader(std::exchange(ours.fd, -1));
  // Pointer event: type 5, button mask, x and y big-endian; the type pointer points into
  // the message itself, so the wire carries the type byte twice.
  const std::uint8_t pointer[6] = {5, 1, 0x01, 0x02, 0x03, 0x04};
  EXPECT_EQ(reader.writeExact(pointer, &pointer[0], 6, true), 6);
  EXPECT_EQ(readBytes(peer.fd, 7), str((const std::uint8_t*)"\x05\x05\x01\x01\x02\x03\x04", 7));
  // A separate type byte and a body.
  const std::uint8_t type = 14;
  const std::uint8_t body[1] = {1};
  EXPECT_EQ(reader.writeExact(body, &type, 1, true), 1);
  EXPECT_EQ(readBytes(peer.fd, 2), std::string("\x0e\x01", 2));
}

TEST(HLVSecSocketReader, ReadLoopsUntilTheCountHasArrived) {
  auto [ours, peer] = tcpPair();
  HLVSecSocketReader reader(std::exchange(ours.fd, -1));
  std::thread sender([fd = peer.fd] {
    for (char c = 'a'; c < 'a' + 10; ++c) {
      ::send(fd, &c, 1, 0);
      std::this_thread::yield();
    }
  });
  std::uint8_t buffer[10] = {};
  EXPECT_EQ(reader.readExact(buffer, 10, false), 10);
  sender.join();
  EXPECT_EQ(str(buffer, 10), "abcdefghij");
}

// True while the thread (a gettid() value) is blocked waiting for readability, not in a
// receive.
bool inReadableWait(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  if (!(in >> number))
    return false;
#ifdef SYS_poll
  if (number == SYS_poll)
    return true;
#endif
  return number == SYS_ppoll;
}

// The peer sends 40 bytes and falls silent past the receive time-out (1 s, the shortest
// the interface takes); only then come the other 60: while the reader waits once more for
// data (with the flag), or once the read has given up (without). Both cases run side by
// side.
TEST(HLVSecSocketReader, EmptyReadWaitsOnceForDataOnlyWithTheEAGainFlag) {
  auto run = [](bool handler) {
    auto [ours, peer] = tcpPair();
    auto reader = std::make_unique<HLVSecSocketReader>(std::exchange(ours.fd, -1));
    EXPECT_TRUE(reader->setSocketTimeOut(1));
    if (handler)
      reader->setSocketToHandleEAGain();
    const pid_t readerThread = ::gettid();
    std::atomic<bool> returned{false};
    std::thread sender([&returned, readerThread, fd = peer.fd] {
      std::string first(40, 'A'), second(60, 'B');
      ::send(fd, first.data(), first.size(), 0);
      EXPECT_TRUE(eventually([&] { return returned || inReadableWait(readerThread); }, 60000));
      ::send(fd, second.data(), second.size(), MSG_NOSIGNAL);
    });
    std::vector<std::uint8_t> buffer(100, 0);
    const std::int32_t result = reader->readExact(buffer.data(), 100, true);
    returned = true;
    sender.join();
    return std::make_pair(result, buffer);
  };
  auto on = std::async(std::launch::async, run, true);
  auto off = std::async(std::launch::async, run, false);
  auto [withFlag, full] = on.get();
  auto [withoutFlag, partial] = off.get();
  EXPECT_EQ(withFlag, 100);
  EXPECT_EQ(str(full.data(), 100), std::string(40, 'A') + std::string(60, 'B'));
  EXPECT_EQ(withoutFlag, 0);
  // What arrived before the failure stays in the buffer.
  EXPECT_EQ(str(partial.data(), 40), std::string(40, 'A'));
}

TEST(HLVSecSocketReader, EndOfStreamFailsEvenWithTheEAGainFlag) {
  auto [ours, peer] = tcpPair();
  HLVSecSocketReader reader(std::exchange(ours.fd, -1));
  reader.setSocketToHandleEAGain();
  ::send(peer.fd, "12345", 5, 0);
  peer.reset();
  std::uint8_t buffer[10] = {};
  EXPECT_EQ(reader.readExact(buffer, 10, false), 0);
  EXPECT_EQ(str(buffer, 5), "12345");
}

TEST(HLVSecSocketReader, WriteToAClosedPeerFailsWithoutBrokenPipeSignal) {
  auto [ours, peer] = tcpPair();
  HLVSecSocketReader reader(std::exchange(ours.fd, -1));
  peer.reset();
  // The first sends may still be accepted locally; once the peer's reset has arrived a
  // send fails. A broken-pipe signal would end the test program here.
  std::vector<std::uint8_t> data(4096, 7);
  std::int32_t result = -1;
  for (int i = 0; i < 100 && result != 0; ++i) {
    result = reader.writeExact(data.data(), static_cast<std::int32_t>(data.size()), false);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(result, 0);
}

TEST(HLVSecSocketReader, CloseSocketEndsTheReaderAndWakesABlockedRead) {
  auto [ours, peer] = tcpPair();
  const int fd = ours.fd;
  HLVSecSocketReader reader(std::exchange(ours.fd, -1));
  EXPECT_EQ(reader.socketFD(), fd);
  std::atomic<std::int32_t> result{-1};
  std::atomic<pid_t> tid{0};
  std::thread blocked([&] {
    tid = gettid();
    std::uint8_t buffer[8];
    result = reader.readExact(buffer, 8, false);  // no time-out: waits until woken
  });
  // Closing while the read is blocked must wake it.
  ASSERT_TRUE(testing::eventually([&] { return tid != 0; }));
  ASSERT_TRUE(testing::waitUntilBlocked(tid));
  reader.closeSocket();
  blocked.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(reader.socketFD(), -1);
  std::uint8_t b = 1;
  EXPECT_EQ(reader.writeExact(&b, 1, false), 0);
  EXPECT_EQ(reader.readExact(&b, 1, false), 0);
  EXPECT_FALSE(reader.setSocketTimeOut(5));
  // The peer sees the link end.
  EXPECT_EQ(readBytes(peer.fd, 1), "");
}

TEST(HLVSecSocketReader, SetSocketTimeOutAppliesWholeSeconds) {
  auto [ours, peer] = tcpPair();
  const int fd = ours.fd;
  HLVSecSocketReader reader(std::exchange(ours.fd, -1));
  ASSERT_TRUE(reader.setSocketTimeOut(12));
  timeval tv{};
  socklen_t len = sizeof tv;
  ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, &len), 0);
  EXPECT_EQ(tv.tv_sec, 12);
}

TEST(HLVSecSocketReader, EveryReaderSetsASendTimeOut) {
  auto [ours, peer] = tcpPair();
  const int fd = ours.fd;
  HLVSecSocketReader reader(std::exchange(ours.fd, -1));
  timeval tv{};
  socklen_t len = sizeof tv;
  ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, &len), 0);
  EXPECT_EQ(tv.tv_sec, HLVSecSocketReader::sendTimeOut.count());
}

TEST(HLVSecSocketReader, AWriteToAHostThatStoppedReadingFailsAfterTheSendTimeOut) {
  auto [ours, peer] = tcpPair();
  HLVSecSocketReader reader(std::exchange(ours.fd, -1));
  ASSERT_TRUE(reader.setSendTimeOut(std::chrono::milliseconds(200)));
  // Far more than the two ends' buffers hold: the peer never reads.
  const std::vector<std::uint8_t> big(32 << 20, 0xAB);
  EXPECT_EQ(reader.writeExact(big.data(), static_cast<std::int32_t>(big.size()), false), 0);
}

// Shutting the link down frees a writer stuck on a host that stopped reading and wakes
// the reader, and the peer sees the link end; the descriptor stays until it is closed.
TEST(HLVSecSocketReader, ShuttingTheLinkDownFreesEveryCallStuckOnIt) {
  // A local stream pair: once full it stays full until the peer reads.
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  Fd peer(pair[1]);
  HLVSecSocketReader reader(pair[0]);
  ASSERT_TRUE(reader.setSendTimeOut(std::chrono::minutes(10)));
  std::future<std::int32_t> stuckWrite = std::async(std::launch::async, [&] {
    const std::vector<std::uint8_t> big(32 << 20, 0xAB);
    return reader.writeExact(big.data(), static_cast<std::int32_t>(big.size()), false);
  });
  std::future<std::int32_t> waitingRead = std::async(std::launch::async, [&] {
    std::uint8_t b[4];
    return reader.readExact(b, 4, false);
  });
  // Both stay blocked (nothing else can end them) until the shut-down.
  ASSERT_TRUE(eventually([&] {
    int queued = 0;
    return ::ioctl(peer.fd, FIONREAD, &queued) == 0 && queued > 0;
  }));
  reader.shutdownLink();
  EXPECT_EQ(stuckWrite.get(), 0);
  EXPECT_EQ(waitingRead.get(), 0);
  EXPECT_TRUE(testing::readsToTheEnd(peer.fd));
  EXPECT_EQ(reader.socketFD(), pair[0]) << "shut down, not closed";
}

// Messages written by several threads, each with the typed write or as a header and a
// body under the message lock, reach the peer whole.
TEST(HLVSecSocketReader, ConcurrentWritersNeverInterleaveMessages) {
  auto [ours, peer] = tcpPair();
  HLVSecSocketReader reader(std::exchange(ours.fd, -1));
  constexpr int kMessages = 400;
  constexpr int kBody = 300;  // large enough that one message takes more than one send
  auto typed = [&](std::uint8_t t) {
    std::vector<std::uint8_t> body(kBody, t);
    for (int i = 0; i < kMessages; ++i)
      reader.writeExact(body.data(), &t, kBody, false);
  };
  auto split = [&](std::uint8_t t) {
    std::vector<std::uint8_t> header(1, t), body(kBody, t);
    for (int i = 0; i < kMessages; ++i) {
      std::lock_guard lock(reader.messageLock());
      reader.writeExact(header.data(), 1, false);
      reader.writeExact(body.data(), kBody, false);
    }
  };
  std::string received;
  std::thread collector([&, fd = peer.fd] {
    received = readBytes(fd, static_cast<std::size_t>(3 * kMessages * (kBody + 1)));
  });
  std::thread a(typed, 'a'), b(typed, 'b'), c(split, 'c');
  a.join();
  b.join();
  c.join();
  collector.join();
  ASSERT_EQ(received.size(), static_cast<std::size_t>(3 * kMessages * (kBody + 1)));
  for (std::size_t at = 0; at < received.size(); at += kBody + 1) {
    ASSERT_EQ(received.substr(at, kBody + 1), std::string(kBody + 1, received[at]))
        << "message at " << at << " interleaved";
  }
}

}  // namespace
}  // namespace session
