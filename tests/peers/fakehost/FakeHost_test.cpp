// The fake host against a hand-driven viewer on a raw loopback socket.
#include "tests/peers/fakehost/FakeHost.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/support/PeerProcess.h"
#include "tests/support/TestNet.h"
#include "tests/support/TestSupport.h"

namespace halvane::test {
namespace {

// Copies characters one for one with no terminator added, so a text's expected length on the wire
// is exactly its size().
Bytes bytes(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// Most significant byte first, the order of the result, lengths and challenge in the set-up: 6
// becomes 00 00 00 06.
Bytes be32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

// The viewer's answer written out by hand: each key character plus the challenge.
Bytes answerFor(const std::string& asciiKey, std::uint32_t challenge) {
  // The zero fill pads a short key to 16 bytes, and characters past the sixteenth are dropped. The
  // cast keeps the low byte of the sum, so a challenge of 256 leaves the characters as they are.
  // It works on the bytes of the string, which matches hostKeyAnswer only for ASCII keys.
  Bytes out(16, 0);
  for (std::size_t i = 0; i < asciiKey.size() && i < 16; ++i)
    out[i] = static_cast<std::uint8_t>(asciiKey[i] + challenge);
  return out;
}

// A record with text fields put at their offsets, zero elsewhere.
Bytes record(int form,
             std::uint8_t instant,
             std::vector<std::pair<std::size_t, std::string>> texts,
             std::uint8_t hostKind) {
  // The form number is also the record's size in bytes. It must be at least 133, because the fixed
  // fields below reach offset 132.
  Bytes r(static_cast<std::size_t>(form), 0);
  r[0] = instant;
  r[129] = 1;
  r[130] = 2;
  r[131] = 1;
  r[132] = hostKind;
  // Texts are copied last and without a bounds check, so offset plus length must stay within the
  // form. No terminator is written: a text ends at the zero fill behind it, or runs straight into
  // the next field if it fills its own.
  for (const auto& [offset, text] : texts)
    std::memcpy(r.data() + offset, text.data(), text.size());
  return r;
}

// The viewer's end of one connection, driven step by step from the test's thread. It owns the
// socket, so helpers take it by reference. Reads consume the stream strictly in order: whatever
// one step leaves unread is what the next step sees.
class RawViewer {
 public:
  // A gtest ASSERT cannot be used in a constructor, so a failed connect is kept as fd_ == -1 and
  // the test asks connected().
  RawViewer(const char* address, int port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, address, &sa.sin_addr);
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  // The descriptor is closed here only if the test has not already left through close().
  ~RawViewer() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  bool connected() const { return fd_ >= 0; }
  // MSG_NOSIGNAL turns a write to a closed link into an error, where SIGPIPE would otherwise end
  // the whole test process. The ASSERT returns from this function only: the test is marked failed
  // but its body runs on.
  void send(const Bytes& b) {
    ASSERT_EQ(::send(fd_, b.data(), b.size(), MSG_NOSIGNAL), static_cast<ssize_t>(b.size()));
  }
  // Exactly n bytes, or what arrived before the link ended or went quiet for 10 s.
  Bytes read(std::size_t n) {
    Bytes out;
    while (out.size() < n) {
      pollfd p{fd_, POLLIN, 0};
      // The limit applies to each wait for data, not to the whole read, so a stream that trickles
      // in is still collected in full.
      if (poll(&p, 1, 60000) <= 0)
        break;
      std::uint8_t buf[4096];
      // Asking for no more than is still missing keeps later bytes in the socket, so the next read
      // starts exactly where this one stopped.
      ssize_t r = recv(fd_, buf, std::min(sizeof buf, n - out.size()), 0);
      if (r <= 0)
        break;
      out.insert(out.end(), buf, buf + r);
    }
    return out;
  }
  // True only for an orderly end with nothing in front of it. A waiting byte makes recv return 1
  // and a reset makes it return -1, so both count as false. Callers must first read everything
  // they expect.
  bool endsWithoutMore() {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 60000) <= 0)
      return false;
    std::uint8_t b;
    return recv(fd_, &b, 1, 0) == 0;
  }
  void close() {
    ::close(fd_);
    // Marks the socket as gone, so the destructor does not close a descriptor number that may by
    // then belong to something else.
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Record, opening byte, versions and answer: everything up to the result.
void viewerUpToResult(RawViewer& v,
                      const Bytes& lanRecord,
                      const std::string& key,
                      std::uint32_t challenge) {
  // The order follows the protocol: the host speaks its version only after the record and the
  // opening byte, and its challenge only after the viewer's version. The challenge argument must
  // equal the script's; the tests that keep the default script pass 3. The result is left unread,
  // so the caller's next four bytes are the result.
  v.send(lanRecord);
  v.send({0x32});
  EXPECT_EQ(v.read(12), bytes("RFB 008.025\n"));
  v.send(bytes("RFB 008.039\n"));
  EXPECT_EQ(v.read(4), be32(challenge));
  v.send(answerFor(key, challenge));
}

// The 389-byte record with 0x31 in front, 390 bytes on the wire. The leading byte tells the forms
// apart: 0x31 for 389, 0x32 for 900, and none for 133, which starts directly with its instant
// access byte of 0 or 1.
Bytes form389() {
  Bytes r = record(389, 0, {{1, "relay.example"}, {133, "Ana"}, {261, "topic-7"}}, 2);
  r.insert(r.begin(), 0x31);
  return r;
}

// The answer is built from UTF-16 code units, not UTF-8 bytes: each unit plus the challenge, cut
// to its low byte. The two bytes C3 A9 are one unit, 0xE9, and 0xE9 + 3 gives 0xEC. U+1F600 is the
// pair D83D DE00, whose low bytes 3D and 00 fill two places.
TEST(HostKeyAnswerTest, AddsTheChallengeToEachCharacterCode) {
  struct Case {
    std::string key;
    std::uint32_t challenge;
    Bytes want;
  } cases[] = {
      {"abcde", 3, {'d', 'e', 'f', 'g', 'h', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"abcde", 256, {'a', 'b', 'c', 'd', 'e', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"0123456789abcdefXYZ", 0, bytes("0123456789abcdef")},                 // only 16 fit
      {"\xC3\xA9", 3, {0xEC, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},  // U+00E9
      {"\xC4\x80", 3, {0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},  // U+0100: low byte
      {"\xF0\x9F\x98\x80",
       0,
       {0x3D, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},  // surrogates
      {"", 7, Bytes(16, 0)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(hostKeyAnswer(c.key, c.challenge), c.want) << c.key << " + " << c.challenge;
}

// Walks one connection through the whole extended set-up and then compares the host's log with
// each thing the viewer sent. The key and challenge are the default script's, so the result is 0.
TEST(FakeHostTest, RunsTheExtendedSetUpAndRecordsTheSession) {
  FakeHostScript script;
  FakeHost host(script);
  ASSERT_TRUE(host.listen()) << host.error();
  RawViewer v("127.0.0.1", host.port());
  ASSERT_TRUE(v.connected());

  viewerUpToResult(v, form389(), "secret", 3);
  // After the result come two length-prefixed texts, the desktop name and the monitor text, each
  // with a big-endian length that counts only its own bytes.
  EXPECT_EQ(v.read(4), be32(0));
  EXPECT_EQ(v.read(4), be32(6));
  EXPECT_EQ(v.read(6), bytes("Studio"));
  EXPECT_EQ(v.read(4), be32(static_cast<std::uint32_t>(script.monitorText.size())));
  EXPECT_EQ(v.read(script.monitorText.size()), bytes(script.monitorText));
  v.send({0x05, 0x05, 0x00, 0x00, 0x10, 0x00, 0x20});

  // The host records on its own thread, so the log is complete only some time after send returns.
  // Waiting for all seven bytes keeps the checks below from seeing a half-filled log.
  ASSERT_TRUE(host.waitUntil(
      [](const auto& logs) { return logs.size() == 1 && logs[0].sessionBytes.size() == 7; }));
  // A copy taken after the wait, so all the checks below look at the same moment.
  HostConnectionLog log = host.connections()[0];
  EXPECT_TRUE(log.setupDone);
  EXPECT_EQ(log.reached, HostStep::Done);
  EXPECT_FALSE(log.relay);
  ASSERT_TRUE(log.record);
  EXPECT_EQ(log.record->form, 389);
  EXPECT_EQ(log.record->instantAccess, 0);
  EXPECT_EQ(log.record->bestProxy, "relay.example");
  EXPECT_EQ(log.record->constants, (std::array<std::uint8_t, 3>{1, 2, 1}));
  EXPECT_EQ(log.record->hostKind, 2);
  EXPECT_EQ(log.record->firstName, "Ana");
  EXPECT_EQ(log.record->proxyTopic, "topic-7");
  EXPECT_EQ(log.initialByte, 0x32);
  EXPECT_EQ(log.viewerMajor, 8);
  EXPECT_EQ(log.viewerMinor, 39);
  EXPECT_EQ(log.answer, answerFor("secret", 3));
  EXPECT_EQ(log.result, 0u);
  EXPECT_EQ(log.sessionBytes, (Bytes{0x05, 0x05, 0x00, 0x00, 0x10, 0x00, 0x20}));
  // The raw log holds everything the viewer sent: the 390-byte record, 1 opening byte, 12 of
  // version text, 16 of answer and 7 of session, 426 in all.
  EXPECT_EQ(log.bytes.size(), 390u + 1 + 12 + 16 + 7);
  // The streamed message is evaluated only when the check fails, which is exactly when faults[0]
  // exists.
  EXPECT_TRUE(log.faults.empty()) << log.faults[0];

  // The viewer leaves first, so the log must show the link as closed but not as closed by the
  // host.
  v.close();
  EXPECT_TRUE(host.waitUntil([](const auto& logs) { return logs[0].closed; }));
  EXPECT_FALSE(host.connections()[0].closedByHost);
}

// Sends each record form, and two records with a bad text field, to a fresh host. A bad field is
// noted as a fault but does not stop the set-up: the version text still arrives in all five cases.
TEST(FakeHostTest, TellsTheRecordFormsApartAndFlagsBadFields) {
  Bytes r900 =
      record(900, 0, {{1, "p1"}, {133, "Ana"}, {261, "t"}, {389, "osuser"}, {645, "ospass"}}, 2);
  r900.insert(r900.begin(), 0x32);
  Bytes r133 = record(133, 1, {{1, "p2"}}, 0);
  // 128 characters from offset 1 fill the field up to offset 128, right against the constants at
  // 129. With no room for a zero the text is still read whole, and one fault is noted.
  Bytes unterminated = record(133, 0, {{1, std::string(128, 'x')}}, 0);
  // The text ends at the zero after "p3", so the proxy is read as "p3". The bytes at offset 100
  // lie in the padding behind it and make one fault.
  Bytes unpadded = record(133, 0, {{1, "p3"}, {100, "junk"}}, 0);
  struct Case {
    Bytes sent;
    int form;
    std::string bestProxy;
    std::size_t faults;
  } cases[] = {
      {r900, 900, "p1", 0},     {form389(), 389, "relay.example", 0},
      {r133, 133, "p2", 0},     {unterminated, 133, std::string(128, 'x'), 1},
      {unpadded, 133, "p3", 1},
  };
  for (const auto& c : cases) {
    // A new host for each case keeps the connection index at 0 and the fault count free of earlier
    // cases.
    FakeHost host(FakeHostScript{});
    ASSERT_TRUE(host.listen()) << host.error();
    RawViewer v("127.0.0.1", host.port());
    v.send(c.sent);
    v.send({0x32});
    EXPECT_EQ(v.read(12), bytes("RFB 008.025\n"));  // the record was taken whole
    // The viewer can have the version text before the host has marked the step as reached, so the
    // log is read only after this wait.
    ASSERT_TRUE(host.waitForStep(0, HostStep::HostVersion));
    HostConnectionLog log = host.connections()[0];
    ASSERT_TRUE(log.record);
    EXPECT_EQ(log.record->form, c.form);
    EXPECT_EQ(log.record->bestProxy, c.bestProxy);
    EXPECT_EQ(log.faults.size(), c.faults);
    // The two operating system texts lie at offsets 389 and 645, which only the 900-byte form has.
    if (c.form == 900) {
      EXPECT_EQ(log.record->hostOsName, "osuser");
      EXPECT_EQ(log.record->hostOsPassword, "ospass");
      EXPECT_EQ(log.record->proxyTopic, "t");
    }
    // This is the one case built with an instant access byte of 1.
    if (c.form == 133 && c.bestProxy == "p2") {
      EXPECT_EQ(log.record->instantAccess, 1);
    }
  }
}

// Each value in want is one connection to the same host, opened one after another. With results
// {2, 3} the third connection gets 3 again, and with {5} even a wrong key gets 5, because a
// scripted result takes the place of the check on the answer.
TEST(FakeHostTest, AnswersRefusalsAsScriptedAndLeavesTheEndToTheViewer) {
  // Empty results: the answer decides. Then scripted results, the last repeating.
  struct Case {
    std::vector<std::uint32_t> results;
    std::string key;
    std::vector<std::uint32_t> want;
  } cases[] = {
      {{}, "wrong!", {1, 1}},
      {{}, "secret", {0, 0}},
      {{2, 3}, "secret", {2, 3, 3}},
      {{5}, "wrong!", {5}},
  };
  for (const auto& c : cases) {
    FakeHostScript script;
    script.results = c.results;
    FakeHost host(script);
    ASSERT_TRUE(host.listen()) << host.error();
    for (std::uint32_t want : c.want) {
      RawViewer v("127.0.0.1", host.port());
      viewerUpToResult(v, form389(), c.key, 3);
      EXPECT_EQ(v.read(4), be32(want));
      // A result of 0 is skipped here because the host then goes on with the set-up, so it does
      // not stop at HostStep::Result.
      if (want != 0) {
        // After a refusal nothing more comes, and the host keeps the link until we leave.
        ASSERT_TRUE(host.waitUntil([](const auto& logs) {
          return !logs.empty() && logs.back().reached == HostStep::Result;
        }));
        EXPECT_FALSE(host.connections().back().closed);
      }
      v.close();
      // The loop opens connections one at a time, so back() is the one just left. Waiting for its
      // end also keeps two links from overlapping.
      ASSERT_TRUE(host.waitUntil([](const auto& logs) { return logs.back().closed; }));
      EXPECT_FALSE(host.connections().back().closedByHost);
    }
  }
}

// In the older set-up six monitor numbers come between the result and the name, and a resolution
// text takes the place of the monitor text.
TEST(FakeHostTest, RunsTheOlderSetUp) {
  FakeHostScript script;
  script.setup = HostSetup::Older;
  script.monitors = {1920, 1080, 5, 1280, 1024, 0};
  script.resolutionText = "1920*1080,1280*1024";
  FakeHost host(script);
  ASSERT_TRUE(host.listen()) << host.error();
  RawViewer v("127.0.0.1", host.port());
  viewerUpToResult(v, form389(), "secret", 3);
  Bytes want = be32(0);
  for (std::uint32_t m : script.monitors) {
    Bytes b = be32(m);
    want.insert(want.end(), b.begin(), b.end());
  }
  // The four zero bytes stand between the resolution text's length and the text, and the 19 does
  // not count them. With the result and the six numbers the whole stream is 4 + 24 + 4 + 6 + 4 + 4
  // + 19 = 65 bytes.
  for (const Bytes& part :
       {be32(6), bytes("Studio"), be32(19), Bytes(4, 0), bytes("1920*1080,1280*1024")})
    want.insert(want.end(), part.begin(), part.end());
  EXPECT_EQ(v.read(want.size()), want);
  EXPECT_TRUE(host.waitForStep(0, HostStep::Done));
}

// The host drops the link right after sending the challenge, and the log must name that step as
// the last one reached.
TEST(FakeHostTest, ClosesAfterTheChosenStep) {
  FakeHostScript script;
  script.closeAfter = HostStep::Challenge;
  FakeHost host(script);
  ASSERT_TRUE(host.listen()) << host.error();
  RawViewer v("127.0.0.1", host.port());
  v.send(form389());
  v.send({0x32});
  EXPECT_EQ(v.read(12).size(), 12u);
  v.send(bytes("RFB 008.039\n"));
  EXPECT_EQ(v.read(4), be32(3));
  // No answer is sent before this check. On Linux, closing a socket that still holds unread input
  // can reset the link, and endsWithoutMore would then return false.
  EXPECT_TRUE(v.endsWithoutMore());
  ASSERT_TRUE(host.waitUntil([](const auto& logs) { return logs[0].closed; }));
  EXPECT_TRUE(host.connections()[0].closedByHost);
  EXPECT_EQ(host.connections()[0].reached, HostStep::Challenge);
}

// The script's lengths and texts are independent of each other: the host announces 0xFFFFFFF0
// bytes and sends one, then announces 2000000 and sends four. This lets a test feed a viewer
// lengths that do not match the data.
TEST(FakeHostTest, SendsScriptedOdditiesUnchanged) {
  FakeHostScript script;
  script.versionText = "RFB 8.25\n";
  script.nameLength = 0xFFFFFFF0u;
  script.desktopName = "N";
  script.monitorLength = 2000000;
  script.monitorText = "1||1";
  FakeHost host(script);
  ASSERT_TRUE(host.listen()) << host.error();
  RawViewer v("127.0.0.1", host.port());
  // The steps are written out because viewerUpToResult expects the usual 12-byte version text,
  // while this one has 9 bytes.
  v.send(form389());
  v.send({0x32});
  EXPECT_EQ(v.read(9), bytes("RFB 8.25\n"));
  v.send(bytes("RFB 008.025\n"));
  EXPECT_EQ(v.read(4), be32(3));
  v.send(answerFor("secret", 3));
  Bytes want = be32(0);
  for (const Bytes& part : {be32(0xFFFFFFF0u), bytes("N"), be32(2000000), bytes("1||1")})
    want.insert(want.end(), part.begin(), part.end());
  EXPECT_EQ(v.read(want.size()), want);
}

// Wrong input from the viewer is noted in the log but does not end the set-up: the host still
// sends its version and its challenge.
TEST(FakeHostTest, FlagsAWrongOpeningByteAndAMalformedVersion) {
  FakeHost host(FakeHostScript{});
  ASSERT_TRUE(host.listen()) << host.error();
  RawViewer v("127.0.0.1", host.port());
  v.send(form389());
  v.send({0x31});
  EXPECT_EQ(v.read(12).size(), 12u);
  // Padded with spaces to 12 bytes, the size of a version text, so that the content is wrong but
  // the host is not left waiting for more bytes.
  v.send(bytes("RFB 8.39\n   "));
  EXPECT_EQ(v.read(4), be32(3));
  // No wait is needed: the challenge has arrived, and the host sends it only after taking the
  // opening byte and the version text.
  HostConnectionLog log = host.connections()[0];
  EXPECT_EQ(log.faults, (std::vector<std::string>{"opening byte 0x31 instead of 0x32",
                                                  "malformed viewer version text"}));
  // The version numbers stay at -1 when the text cannot be parsed.
  EXPECT_EQ(log.viewerMajor, -1);
}

// Runs the same session twice, first with normal writes and then with one byte per write. TCP
// carries no write boundaries, so the two streams must be equal.
TEST(FakeHostTest, ByteByByteWritesCarryTheSameStream) {
  Bytes streams[2];
  for (int i = 0; i < 2; ++i) {
    FakeHostScript script;
    script.byteByByte = i == 1;
    script.afterSetup = {{0x10, 0x20}, {0x30}};
    FakeHost host(script);
    ASSERT_TRUE(host.listen()) << host.error();
    RawViewer v("127.0.0.1", host.port());
    viewerUpToResult(v, form389(), "secret", 3);
    // Result, name length, the six bytes of "Studio", monitor text length, the text itself, and
    // the three bytes of afterSetup. The viewer must ask for the exact total, since read waits for
    // more until it has it.
    std::size_t total = 4 + 4 + 6 + 4 + script.monitorText.size() + 3;
    streams[i] = v.read(total);
    EXPECT_EQ(streams[i].size(), total);
  }
  EXPECT_EQ(streams[0], streams[1]);
  EXPECT_EQ(Bytes(streams[1].end() - 3, streams[1].end()), (Bytes{0x10, 0x20, 0x30}));
}

// A fixed port can clash with another listener, so this test binds it on a loopback address of its
// own and not on 127.0.0.1.
TEST(FakeHostTest, ServesTheFixedPortOnItsOwnLoopbackAddress) {
  FakeHost host(FakeHostScript{});
  const std::string address = halvane::test::testLoopback(213);
  ASSERT_TRUE(host.listen(address, 5970)) << host.error();
  EXPECT_EQ(host.port(), 5970);
  RawViewer v(address.c_str(), 5970);
  ASSERT_TRUE(v.connected());
  v.send(form389());
  v.send({0x32});
  EXPECT_EQ(v.read(12), bytes("RFB 008.025\n"));
}

// The viewer can connect and send while the link is held, because the kernel keeps its bytes in
// the socket buffer. Creating the file releases the host, which then finds the record already
// waiting.
TEST(FakeHostTest, HoldsEachLinkBeforeItsSetUpUntilTheFileExists) {
  TempDir dir;
  FakeHostScript script;
  script.holdUntilFile = dir.path() + "/go";
  FakeHost host(script);
  ASSERT_TRUE(host.listen()) << host.error();
  RawViewer v("127.0.0.1", host.port());
  ASSERT_TRUE(v.connected());
  v.send(form389());
  v.send({0x32});
  ASSERT_TRUE(host.waitForStep(0, HostStep::Accepted));
  // Held: the record is not read, the version text not sent.
  EXPECT_EQ(host.connections()[0].reached, HostStep::Accepted);
  EXPECT_TRUE(host.connections()[0].bytes.empty());
  { std::ofstream(dir.path() + "/go") << ""; }
  // Blocks until the host has noticed the file and moved on, so no separate wait is needed for the
  // release.
  EXPECT_EQ(v.read(12), bytes("RFB 008.025\n"));
  EXPECT_TRUE(host.waitForStep(0, HostStep::HostVersion));
  ASSERT_TRUE(host.connections()[0].record);
  EXPECT_EQ(host.connections()[0].record->form, 389);
}

// The file is never created, so only stop() can end the hold.
TEST(FakeHostTest, AHeldLinkEndsWithTheHost) {
  TempDir dir;
  FakeHostScript script;
  script.holdUntilFile = dir.path() + "/never";
  FakeHost host(script);
  ASSERT_TRUE(host.listen()) << host.error();
  RawViewer v("127.0.0.1", host.port());
  ASSERT_TRUE(v.connected());
  // Makes sure the host has taken the link and is holding it. Before that, the connection might
  // only be waiting in the listen queue, and stop() would be tested on nothing.
  ASSERT_TRUE(host.waitForStep(0, HostStep::Accepted));
  host.stop();  // returns only once the held link's thread is done
  EXPECT_TRUE(v.endsWithoutMore());
}

// Once the set-up is done a test can send any bytes on a connection by its index and close it from
// the host's side. After the close, send reports failure by returning false.
TEST(FakeHostTest, SendsOnRequestAndClosesFromTheHostSide) {
  FakeHost host(FakeHostScript{});
  ASSERT_TRUE(host.listen()) << host.error();
  RawViewer v("127.0.0.1", host.port());
  viewerUpToResult(v, form389(), "secret", 3);
  ASSERT_TRUE(host.waitForStep(0, HostStep::Done));
  // Drains the set-up first, so that the two bytes requested below are next in the stream. The
  // sizes come from a default script because the host was built with one.
  EXPECT_EQ(v.read(4 + 4 + 6 + 4 + FakeHostScript{}.monitorText.size()).size(),
            4 + 4 + 6 + 4 + FakeHostScript{}.monitorText.size());
  EXPECT_TRUE(host.send(0, {0x7F, 0x01}));
  EXPECT_EQ(v.read(2), (Bytes{0x7F, 0x01}));
  host.closeConnection(0);
  EXPECT_TRUE(v.endsWithoutMore());
  ASSERT_TRUE(host.waitUntil([](const auto& logs) { return logs[0].closed; }));
  EXPECT_TRUE(host.connections()[0].closedByHost);
  EXPECT_FALSE(host.send(0, {0x01}));
}

// A host whose layout and resolution lists change as the viewer asks: each request gets
// its scripted answer, and the decoded requests name the monitor and the resolution.
TEST(FakeHostTest, AnswersLayoutSwitchAndResolutionRequests) {
  // Replies are looked up by what is asked: onSwitch by monitor number, onResolution by the exact
  // request text. onDimensions is a single optional reply.
  FakeHostScript script;
  script.onDimensions = hostmsg::monitorText(hostmsg::kScreenCrop, "0*0*8*8||A");
  script.onSwitch[2] = hostmsg::monitorText(hostmsg::kMonitorSwitch, "2||2||8*8||8*8*1*2");
  script.onResolution["1280*720*3*1"] =
      hostmsg::monitorText(hostmsg::kMonitorSwitch, "2||1||1280*720||1280*720*3*1");
  FakeHost host(script);
  ASSERT_TRUE(host.listen()) << host.error();
  RawViewer v("127.0.0.1", host.port());
  viewerUpToResult(v, form389(), "secret", 3);
  ASSERT_TRUE(host.waitForStep(0, HostStep::Done));
  // Takes the result, the name and the monitor text off the stream, so that every later read
  // starts at a reply.
  v.read(4 + 4 + 6 + 4 + script.monitorText.size());

  auto expect = [&](const HostMessage& reply) { EXPECT_EQ(v.read(reply.joined().size()), reply.joined()); };
  // A switch request for monitor 2; the host's decoded entry for it is inputs[0] below.
  v.send({0x0A, 0x0A, 0, 0, 2, 0, 2});
  expect(script.onSwitch[2]);
  v.send({0x14});
  expect(*script.onDimensions);
  const std::string text = "1280*720*3*1";
  // The fifth byte is the length of the text that follows the nine-byte head, here 12. A single
  // byte holds it, so the text can have at most 255 characters.
  Bytes request = {0xC8, 0, 0, 0, static_cast<std::uint8_t>(text.size()), 0xC8, 0, 0, 0};
  request.insert(request.end(), text.begin(), text.end());
  v.send(request);
  expect(script.onResolution[text]);
  v.send({0x0A, 0x0A, 0, 0, 3, 0, 3});  // no answer scripted: nothing comes

  // The last request has no reply to read, so the log is the only sign that the host has taken it.
  ASSERT_TRUE(host.waitUntil([](const auto& logs) { return logs[0].inputs.size() >= 4; }));
  // One JSON text for each request, in order of arrival.
  const auto inputs = host.connections()[0].inputs;
  EXPECT_EQ(nlohmann::json::parse(inputs[0])["monitor"], 2);
  EXPECT_EQ(nlohmann::json::parse(inputs[1])["name"], "dimensions");
  EXPECT_EQ(nlohmann::json::parse(inputs[2])["resolution"], text);
  EXPECT_EQ(nlohmann::json::parse(inputs[3])["monitor"], 3);
}

// Runs the host as its own program, so the options, the log file and the exit from the set-up are
// tested from outside. A challenge of 256 adds nothing to the low byte, so the expected answer is
// simply "k1" and 14 zeros.
TEST(FakeHostProgramTest, TakesTheScriptFromItsOptionsAndLogsASummary) {
  TempDir dir;
  std::string logPath = dir.path() + "/host.jsonl";
  PeerProcess program({buildDir() + "/bin/halvane-fake-host", "--setup", "older", "--key", "k1",
                       "--challenge", "256", "--major", "7", "--minor", "24", "--monitors",
                       "800,600,0,1024,768,2", "--desktop-name", "Desk", "--close-after", "name",
                       "--log", logPath});
  ASSERT_GT(program.port(), 0) << program.error();
  RawViewer v("127.0.0.1", program.port());
  Bytes r133 = record(133, 0, {{1, "proxy"}}, 1);
  v.send(r133);
  v.send({0x32});
  EXPECT_EQ(v.read(12), bytes("RFB 007.024\n"));
  v.send(bytes("RFB 007.024\n"));
  EXPECT_EQ(v.read(4), be32(256));
  v.send(answerFor("k1", 256));
  Bytes want = be32(0);
  // The first six values are the monitors; the last, 4, is the length of "Desk".
  for (std::uint32_t m : {800u, 600u, 0u, 1024u, 768u, 2u, 4u}) {
    Bytes b = be32(m);
    want.insert(want.end(), b.begin(), b.end());
  }
  want.insert(want.end(), {'D', 'e', 's', 'k'});
  EXPECT_EQ(v.read(want.size()), want);
  EXPECT_TRUE(v.endsWithoutMore());  // closed after the name

  nlohmann::json summary;
  // Up to 3000 tries of 20 ms, about a minute, and it stops as soon as the summary has been
  // parsed.
  for (int i = 0; i < 3000 && summary.is_null(); ++i) {
    std::string text = readFile(logPath);
    std::size_t at = text.find("\"event\":\"summary\"");
    // The newline after the match shows that the line has been written to its end. Without it the
    // other process may still be writing, and parsing would throw on half a line.
    if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
      // Steps back to the start of the matched line. If the summary is the file's first line there
      // is no earlier newline, and the line starts at 0.
      std::size_t start = text.rfind('\n', at);
      start = start == std::string::npos ? 0 : start + 1;
      summary = nlohmann::json::parse(text.substr(start, text.find('\n', at) - start));
    } else {
      // Waiting for another process's file; no timing rule is being measured here.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ASSERT_FALSE(summary.is_null());
  EXPECT_EQ(summary["reached"], "name");
  EXPECT_EQ(summary["closed_by_host"], true);
  EXPECT_EQ(summary["record"]["form"], 133);
  EXPECT_EQ(summary["record"]["best_proxy"], "proxy");
  EXPECT_EQ(summary["record"]["host_kind"], 1);
  EXPECT_EQ(summary["viewer_minor"], 24);
  EXPECT_EQ(summary["faults"].size(), 0u);
}

// The extended set-up's answers after the result, as the default script sends them.
void readExtendedSetUp(RawViewer& v, const FakeHostScript& script) {
  // Takes the result as well, so call it straight after viewerUpToResult. When it returns, the
  // next byte is the first one sent after the set-up. The script must be the one the host runs, or
  // one with the same name and monitor text.
  EXPECT_EQ(v.read(4), be32(0));
  EXPECT_EQ(v.read(4), be32(static_cast<std::uint32_t>(script.desktopName.size())));
  EXPECT_EQ(v.read(script.desktopName.size()), bytes(script.desktopName));
  EXPECT_EQ(v.read(4), be32(static_cast<std::uint32_t>(script.monitorText.size())));
  EXPECT_EQ(v.read(script.monitorText.size()), bytes(script.monitorText));
}

// Returns an empty stream when the variable is not set, so callers must check for that before they
// stream it.
Bytes fixtureStream() {
  const char* dir = std::getenv("HALVANE_FIXTURES");
  return dir ? bytes(readFile(std::string(dir) + "/baseline_320x240.h264")) : Bytes{};
}

// The messages in afterSetupMessages must come first and in order, and the file's frames follow
// them.
TEST(FakeHostTest, SendsMessagesThenStreamsTheFileAsFrameMessages) {
  const Bytes stream = fixtureStream();
  ASSERT_FALSE(stream.empty()) << "fixture missing";
  FakeHostScript script;
  script.afterSetupMessages = {hostmsg::sessionAlive(), hostmsg::chatText("hi")};
  StreamOptions options;
  options.annexB = stream;
  options.form = hostmsg::FrameForm::Type63;
  options.fps = 0;
  options.repeat = 2;
  script.stream = options;
  FakeHost host(script);
  ASSERT_TRUE(host.listen()) << host.error();
  RawViewer v("127.0.0.1", host.port());
  ASSERT_TRUE(v.connected());
  viewerUpToResult(v, form389(), "secret", 3);
  readExtendedSetUp(v, script);

  Bytes want = hostmsg::sessionAlive().joined();
  const Bytes chat = hostmsg::chatText("hi").joined();
  want.insert(want.end(), chat.begin(), chat.end());
  const auto frames = hostmsg::videoMessages(stream, hostmsg::FrameForm::Type63);
  ASSERT_EQ(frames.size(), 15u);
  // Both passes are expected to be byte for byte the same. A Type63 packet carries its timestamp,
  // so this also checks that the timestamps start again at 0 with each pass.
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& f : frames) {
      const Bytes b = f.joined();
      want.insert(want.end(), b.begin(), b.end());
    }
  }
  EXPECT_EQ(v.read(want.size()), want);
  // The last bytes can reach the viewer before the host marks the stream as done. Two passes of 15
  // messages give the 30 counted here.
  ASSERT_TRUE(host.waitUntil([](const auto& logs) { return logs[0].streamDone; }));
  EXPECT_EQ(host.connections()[0].framesSent, 30u);
  // Acknowledgements the viewer sends while the stream runs are recorded.
  v.send({68, 68});
  EXPECT_TRUE(host.waitUntil([](const auto& logs) {
    return logs[0].sessionBytes == Bytes{68, 68};
  }));
}

// An endless stream must end with the link, and must then not count as done.
TEST(FakeHostTest, StreamStopsWhenTheViewerGoes) {
  FakeHostScript script;
  StreamOptions options;
  options.annexB = fixtureStream();
  ASSERT_FALSE(options.annexB.empty());
  options.fps = 0;
  options.repeat = 0;  // until the link ends
  script.stream = options;
  FakeHost host(script);
  ASSERT_TRUE(host.listen()) << host.error();
  RawViewer v("127.0.0.1", host.port());
  viewerUpToResult(v, form389(), "secret", 3);
  readExtendedSetUp(v, script);
  // One byte is enough to show that the stream is running before the viewer leaves; 64 is the type
  // byte of the default frame form.
  EXPECT_EQ(v.read(1), Bytes{64});
  v.close();
  EXPECT_TRUE(host.waitUntil([](const auto& logs) { return logs[0].closed; }));
  host.stop();  // joins the stream's thread, which has seen the link end
  EXPECT_FALSE(host.connections()[0].streamDone);
  EXPECT_GT(host.connections()[0].framesSent, 0u);
}

// The messages named by --send must arrive in the order of the options, ahead of the file. raw=05
// is one bare byte, and chat-code=-5 is a chat header without text.
TEST(FakeHostProgramTest, SendsNamedMessagesAndStreamsAFile) {
  const char* fixtures = std::getenv("HALVANE_FIXTURES");
  ASSERT_NE(fixtures, nullptr);
  const std::string file = std::string(fixtures) + "/baseline_320x240.h264";
  PeerProcess program({buildDir() + "/bin/halvane-fake-host", "--send", "alive", "--send",
                       "chat-code=-5", "--send", "raw=05", "--stream", file, "--fps", "0",
                       "--video-form", "legacy", "--packets-per-frame", "2"});
  ASSERT_GT(program.port(), 0) << program.error();
  RawViewer v("127.0.0.1", program.port());
  viewerUpToResult(v, form389(), "secret", 3);
  readExtendedSetUp(v, FakeHostScript{});
  Bytes want = hostmsg::sessionAlive().joined();
  for (const Bytes& b : {hostmsg::chatCode(-5).joined(), Bytes{5}})
    want.insert(want.end(), b.begin(), b.end());
  // The file is expected once, with two access units packed into each message.
  for (const auto& f :
       hostmsg::videoMessages(bytes(readFile(file)), hostmsg::FrameForm::Legacy, 2)) {
    const Bytes b = f.joined();
    want.insert(want.end(), b.begin(), b.end());
  }
  EXPECT_EQ(v.read(want.size()), want);
}

// Message 250 as the viewer writes it: the length, then the JSON text.
Bytes hostInfoRequest(const nlohmann::json& request) {
  // The indented text contains line breaks and spaces, and the length counts them too.
  const std::string text = request.dump(2);
  Bytes out = {hostmsg::kHostInfo};
  const Bytes length = be32(static_cast<std::uint32_t>(text.size()));
  out.insert(out.end(), length.begin(), length.end());
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

const char* const kStaticInfo = R"({"system_details":{"os":"macOS 14"}})";
const char* const kDynamicInfo = R"({"cpu":{"usage":12}})";

// A host that answers the web session id request and sends its information texts while the
// viewer has them turned on; a utility request or an unknown type changes nothing.
TEST(FakeHostTest, AnswersTheWebIdRequestAndSendsHostInformationWhileTurnedOn) {
  FakeHostScript script;
  script.webId = "web-42";
  script.hostInfoStatic = kStaticInfo;
  script.hostInfoDynamic = kDynamicInfo;
  // With a period of zero, each time the viewer turns the information on it gets the static text
  // and then the dynamic one, once.
  script.hostInfoPeriod = std::chrono::milliseconds::zero();  // once per request
  FakeHost host(script);
  ASSERT_TRUE(host.listen()) << host.error();
  RawViewer v("127.0.0.1", host.port());
  viewerUpToResult(v, form389(), "secret", 3);
  readExtendedSetUp(v, script);

  const Bytes id = hostmsg::webImageId("web-42").joined();
  Bytes info = hostmsg::hostSystemInfo(kStaticInfo).joined();
  const Bytes dynamic = hostmsg::hostSystemInfo(kDynamicInfo).joined();
  info.insert(info.end(), dynamic.begin(), dynamic.end());

  v.send({0x83});
  EXPECT_EQ(v.read(id.size()), id);
  v.send(hostInfoRequest({{"type", "dynamic"}, {"state", "1"}}));
  EXPECT_EQ(v.read(info.size()), info);
  // Turned on again while on: no second sender.
  v.send(hostInfoRequest({{"type", "dynamic"}, {"state", "1"}}));
  v.send(hostInfoRequest({{"type", "task_utility"}}));
  v.send(hostInfoRequest({{"type", "dynamic"}, {"state", "0"}}));
  // Five requests so far: one for the id, two to turn on, one utility and one to turn off. Each is
  // logged, also those that change nothing.
  ASSERT_TRUE(host.waitUntil([](const auto& logs) { return logs[0].inputs.size() == 5; }));
  ASSERT_TRUE(host.waitUntil([](const auto& logs) { return !logs[0].hostInfoOn; }));
  // Off: the next bytes are the id's answer, then the texts once it is on again.
  v.send({0x83});
  // This read also proves that the second turn-on sent nothing, since extra texts would stand in
  // the stream before the id.
  EXPECT_EQ(v.read(id.size()), id);
  v.send(hostInfoRequest({{"type", "dynamic"}, {"state", "1"}}));
  EXPECT_EQ(v.read(info.size()), info);
  v.send({0x83});
  EXPECT_EQ(v.read(id.size()), id);
  // The host counts what it sent just after the bytes left.
  EXPECT_TRUE(host.waitUntil(
      [](const auto& logs) { return logs[0].webIdsSent == 3 && logs[0].hostInfoSent == 4; }));
  // Three id requests give three ids, and two effective turn-ons with two texts each give four
  // information messages.
  const auto log = host.connections()[0];
  EXPECT_EQ(log.webIdsSent, 3u);
  EXPECT_EQ(log.hostInfoSent, 4u);
  EXPECT_TRUE(log.hostInfoOn);
  EXPECT_EQ(nlohmann::json::parse(log.inputs[1])["json"]["state"], "1");
}

// With a period the texts come again and again until the viewer turns them off; the host
// stops its sender with the link.
TEST(FakeHostTest, RepeatsTheHostInformationUntilTurnedOff) {
  FakeHostScript script;
  script.hostInfoDynamic = kDynamicInfo;
  script.hostInfoPeriod = std::chrono::milliseconds(1);
  FakeHost host(script);
  ASSERT_TRUE(host.listen()) << host.error();
  RawViewer v("127.0.0.1", host.port());
  viewerUpToResult(v, form389(), "secret", 3);
  readExtendedSetUp(v, script);
  v.send(hostInfoRequest({{"type", "dynamic"}, {"state", "1"}}));
  const Bytes one = hostmsg::hostSystemInfo(kDynamicInfo).joined();
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(v.read(one.size()), one) << i;
  v.send(hostInfoRequest({{"type", "dynamic"}, {"state", "0"}}));
  ASSERT_TRUE(host.waitUntil([](const auto& logs) { return !logs[0].hostInfoOn; }));
  v.send(hostInfoRequest({{"type", "dynamic"}, {"state", "1"}}));
  // Rounds sent before the turn-off may still be unread here. They are the same bytes, so the
  // comparison holds either way.
  EXPECT_EQ(v.read(one.size()), one);
  v.close();
  host.stop();  // joins the sender, which has seen the link end
  // Four messages were read in full, so at least four were sent; with a 1 ms period the exact
  // number depends on timing. The count is final because stop() has joined the sender.
  EXPECT_GE(host.connections()[0].hostInfoSent, 4u);
}

// Sends a line on a Unix socket and returns the answer line.
class ControlClient {
 public:
  explicit ControlClient(const std::string& path) {
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    // The path is cut to leave one byte of the zeroed array as its terminator.
    std::memcpy(sa.sun_path, path.c_str(), std::min(path.size(), sizeof sa.sun_path - 1));
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~ControlClient() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  bool connected() const { return fd_ >= 0; }
  // One line out, one line back. Reading a byte at a time stops exactly at the newline, so nothing
  // of a later answer is lost. If the link ends first, whatever has arrived is returned, possibly
  // nothing.
  std::string ask(const std::string& line) {
    const std::string out = line + "\n";
    if (::send(fd_, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size()))
      return "<send failed>";
    std::string answer;
    char c = 0;
    while (::recv(fd_, &c, 1, 0) == 1 && c != '\n')
      answer += c;
    return answer;
  }

 private:
  int fd_ = -1;
};

TEST(FakeHostProgramTest, ControlSocketChatsMidSessionAndTheOptionsAnswerTheViewer) {
  TempDir dir;
  const std::string control = dir.path() + "/control";
  PeerProcess program({buildDir() + "/bin/halvane-fake-host", "--control", control,
                       "--answer-web-id", "", "--host-info-static", kStaticInfo,
                       "--host-info-period", "0"});
  ASSERT_GT(program.port(), 0) << program.error();
  ControlClient person(control);
  ASSERT_TRUE(person.connected());
  // The control socket is up before any viewer has connected, and a message asked for then is
  // refused rather than kept for later.
  EXPECT_EQ(person.ask("chat=too early"), "ERROR no session");

  RawViewer v("127.0.0.1", program.port());
  viewerUpToResult(v, form389(), "secret", 3);
  readExtendedSetUp(v, FakeHostScript{});
  // The set-up is over once the viewer has read it all; the host may still be one step
  // behind in its own books, so ask until it has a session.
  std::string answer;
  // Stops at the first OK. Refused tries send nothing, so the stream holds exactly one chat code
  // however many tries it took.
  for (int i = 0; i < 3000 && (answer = person.ask("chat-code=-4")) != "OK"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(answer, "OK");
  EXPECT_EQ(person.ask("chat=hello from the host"), "OK");
  EXPECT_EQ(person.ask("no-such-message"), "ERROR not a message: no-such-message");
  // Only the two accepted lines appear. The refused one must leave no bytes in the viewer's
  // stream.
  Bytes want = hostmsg::chatCode(-4).joined();
  const Bytes text = hostmsg::chatText("hello from the host").joined();
  want.insert(want.end(), text.begin(), text.end());
  EXPECT_EQ(v.read(want.size()), want);

  // The empty id is an answer too.
  v.send({0x83});
  const Bytes id = hostmsg::webImageId("").joined();
  EXPECT_EQ(v.read(id.size()), id);
  v.send(hostInfoRequest({{"type", "dynamic"}, {"state", "1"}}));
  const Bytes info = hostmsg::hostSystemInfo(kStaticInfo).joined();
  EXPECT_EQ(v.read(info.size()), info);
  program.stop();
  // Stopping the program must also remove its socket file.
  EXPECT_FALSE(std::filesystem::exists(control));
}

}  // namespace
}  // namespace halvane::test
