// The viewer-traffic decoder: every message form the viewer writes, whole and split at
// every byte, and the program's --input-log file.
#include "tests/peers/fakehost/InputLog.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "tests/peers/fakehost/FakeHost.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/TestSupport.h"

namespace halvane::test {
namespace {

using json = nlohmann::json;

// One row of the table. want is compared as a whole JSON object, so it has to name each field the
// decoder writes except hex; a missing or extra field fails the row.
struct DecodeCase {
  const char* name;
  Bytes bytes;
  json want;  // the one message reported, without "hex" (null: nothing reported)
};

// Rows worth tracing: the key code 9A 02 is read low byte first, 0x9A + 0x02 * 256 = 666, while
// the pointer's 07 80 is high byte first, 1920. In the first clipboard row the fields are 4000 and
// 2, so 4000 is a kind and the message takes 9 + 2 = 11 bytes. In the second, the bytes after the
// 5 are text that reads as a number far above 999999, so 5 is the length and the total is 5 + 5 =
// 10.
std::vector<DecodeCase> decodeCases() {
  return {
      {"key on a newer Mac host",
       {0x04, 0x05, 0x01, 0x9A, 0x02, 0, 0, 0, 0x61},
       {{"type", "key"}, {"form", 5}, {"pressed", 1}, {"code", 666}, {"keysym", 0x61}}},
      {"caps lock modifier",
       {0x04, 0x04, 0x01, 0, 0, 0, 0, 0xFF, 0xE5},
       {{"type", "key"}, {"form", 4}, {"pressed", 1}, {"code", 0}, {"keysym", 0xFFE5}}},
      {"pointer",
       {0x05, 0x05, 0x01, 0x07, 0x80, 0x04, 0x38},
       {{"type", "pointer"}, {"mask", 1}, {"x", 1920}, {"y", 1080}}},
      {"wheel down",
       {0x05, 0x05, 0x10, 0x00, 0x0A, 0x00, 0x0B},
       {{"type", "wheel"}, {"mask", 16}, {"x", 10}, {"y", 11}}},
      {"drag of several files", {0x75, 0x03}, {{"type", "drag"}, {"byte", 0x75}, {"count", 3}}},
      {"drag of one file", {0x74}, {{"type", "drag"}, {"byte", 0x74}}},
      {"ctrl-alt-del", {0x50}, {{"type", "byte"}, {"byte", 0x50}, {"name", "ctrl-alt-del"}}},
      {"lock", {0x51}, {{"type", "byte"}, {"byte", 0x51}, {"name", "lock"}}},
      {"drag enters", {0xC0}, {{"type", "byte"}, {"byte", 0xC0}, {"name", "drag-enter"}}},
      {"drag leaves", {0xC1}, {{"type", "byte"}, {"byte", 0xC1}, {"name", "drag-exit"}}},
      {"drag out", {0xCA}, {{"type", "byte"}, {"byte", 0xCA}, {"name", "drag-out"}}},
      {"quality", {0x1E, '6'}, {{"type", "message"}, {"byte", 0x1E}}},
      {"blank screen", {0x09, 0x09, 0x01, 0, 0}, {{"type", "message"}, {"byte", 0x09}}},
      {"viewer name", {0x5A, 0, 0, 0, 2, 'h', 'i'}, {{"type", "message"}, {"byte", 0x5A}}},
      {"resolution",
       {0xC8, 0, 0, 0, 1, 0xC8, 0, 0, 0, '1'},
       {{"type", "message"}, {"byte", 0xC8}, {"resolution", "1"}}},
      {"monitor switch",
       {0x0A, 0x0A, 0, 0, 2, 0, 2},
       {{"type", "message"}, {"byte", 0x0A}, {"monitor", 2}}},
      {"clipboard with a kind",
       {0x70, 0xA0, 0x0F, 0, 0, 2, 0, 0, 0, 'h', 'i'},
       {{"type", "message"}, {"byte", 0x70}}},
      {"clipboard without a kind",
       {0x70, 5, 0, 0, 0, 'h', 'e', 'l', 'l', 'o'},
       {{"type", "message"}, {"byte", 0x70}}},
      {"clipboard, long form",
       {0xCC, 0x70, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 'x'},
       {{"type", "message"}, {"byte", 0xCC}}},
      {"chat opened", {0x0B, 0x0B, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF},
       {{"type", "chat"}, {"byte", 11}, {"code", -1}}},
      {"chat typing", {0x0B, 0x0B, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFB},
       {{"type", "chat"}, {"byte", 11}, {"code", -5}}},
      {"chat text with its newline", {0x0B, 0x0B, 0, 0, 0, 0, 0, 0, 3, 'h', 'i', '\n'},
       {{"type", "chat"}, {"byte", 11}, {"length", 3}, {"text", "hi\n"}}},
      {"chat text in two-byte characters", {0x0B, 0x0B, 0, 0, 0, 0, 0, 0, 3, 0xC3, 0xA9, '\n'},
       {{"type", "chat"}, {"byte", 11}, {"length", 3}, {"text", "\xC3\xA9\n"}}},
      {"chat text that is not UTF-8", {0x0B, 0x0B, 0, 0, 0, 0, 0, 0, 3, 0xFF, 0xC3, '\n'},
       {{"type", "chat"}, {"byte", 11}, {"length", 3}, {"text", "\xEF\xBF\xBD\xEF\xBF\xBD\n"}}},
      {"web session id request", {0x83}, {{"type", "byte"}, {"byte", 0x83}, {"name", "web-id"}}},
      {"host information request",
       {0xFA, 0, 0, 0, 16, '{', '"', 's', 't', 'a', 't', 'e', '"', ':', ' ', '"', '1', '"', ' ',
        ' ', '}'},
       {{"type", "message"}, {"byte", 0xFA}, {"json", {{"state", "1"}}}}},
      {"whiteboard state that is not JSON", {0x81, 0, 0, 0, 2, '{', '"'},
       {{"type", "message"}, {"byte", 0x81}}},
      {"session alive is not reported", {0x3C, 0x3C, 0x72}, nullptr},
      {"frame acknowledgement is not reported", {0x44}, nullptr},
      {"a stray byte", {0xEE}, {{"type", "unknown"}, {"byte", 0xEE}}},
  };
}

// Works on its own copy, so a caller that still needs hex keeps it. The table can then leave out
// the raw bytes, which the next test checks for a key message.
std::vector<json> withoutHex(std::vector<json> messages) {
  for (auto& m : messages)
    m.erase("hex");
  return messages;
}

TEST(ViewerMessageDecoderTest, DecodesEachFormWholeAndSplitAnywhere) {
  for (const auto& c : decodeCases()) {
    SCOPED_TRACE(c.name);
    // A null row turns into an empty list, so an unreported message is checked by the same
    // comparison as the others.
    const std::vector<json> want =
        c.want.is_null() ? std::vector<json>{} : std::vector<json>{c.want};
    EXPECT_EQ(withoutHex(ViewerMessageDecoder::decodeAll(c.bytes)), want);
    // The same bytes after a pointer message, cut at every place: the stream arrives in any
    // pieces over TCP.
    Bytes stream = {0x05, 0x05, 0x00, 0x00, 0x01, 0x00, 0x02};
    // The leading pointer takes 7 bytes, so cuts 1 to 6 split it, cut 7 falls between the messages
    // and later cuts split the row's own bytes.
    stream.insert(stream.end(), c.bytes.begin(), c.bytes.end());
    // The first and last cut hand over an empty piece, which must neither report anything nor
    // disturb the bytes held.
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
      std::vector<json> got;
      ViewerMessageDecoder d([&](const json& m) { got.push_back(m); });
      d.feed(stream.data(), cut);
      d.feed(stream.data() + cut, stream.size() - cut);
      got = withoutHex(got);
      // front() on an empty vector is undefined, so the test has to stop here when even the
      // pointer was not reported.
      ASSERT_FALSE(got.empty()) << cut;
      EXPECT_EQ(got.front()["type"], "pointer") << cut;
      // The pointer is dropped before comparing; for a row that reports nothing the remainder must
      // be empty.
      EXPECT_EQ(std::vector<json>(got.begin() + 1, got.end()), want) << "cut at " << cut;
      // Shows that an unreported message was really consumed; comparing the reports alone would
      // not tell it from one still held back.
      EXPECT_EQ(d.pending(), 0u);
    }
  }
}

// EE is taken as one unknown byte, the next 9 bytes form a key message and 51 is left for the
// lock. Had the decoder skipped more than the stray byte, the key would be lost.
TEST(ViewerMessageDecoderTest, KeepsTheBytesOfEachMessageAndGoesOnAfterAStrayByte) {
  const auto got = ViewerMessageDecoder::decodeAll(
      {0xEE, 0x04, 0x04, 0x01, 0x43, 0x00, 0x00, 0x00, 0xFF, 0xAA, 0x51});
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0]["type"], "unknown");
  EXPECT_EQ(got[1]["hex"], "04040143000000ffaa");
  EXPECT_EQ(got[1]["code"], 67);
  EXPECT_EQ(got[2]["name"], "lock");
}

// A chat text is read to its announced end, so a text that holds a chat header or a key
// message is not taken for one.
TEST(ViewerMessageDecoderTest, TakesAChatTextWholeWhateverItHolds) {
  // The text opens like a 9-byte key message and then holds 0B, the byte a chat message starts
  // with.
  Bytes text = {0x04, 0x04, 0x01, 0, 0, 0, 0, 0, 0x41, 0x0B, '\n'};
  // The header is 9 bytes with a big-endian length at the end. The 11 bytes of text fit its last
  // byte; a text above 255 bytes would need the other three as well.
  Bytes stream = {0x0B, 0x0B, 0, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(text.size())};
  stream.insert(stream.end(), text.begin(), text.end());
  // A message right behind the text shows that decoding resumes at the announced end, neither
  // earlier nor later.
  stream.push_back(0x51);
  const auto got = ViewerMessageDecoder::decodeAll(stream);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]["type"], "chat");
  EXPECT_EQ(got[0]["length"], 11);
  EXPECT_EQ(got[1]["name"], "lock");
}

// The message is 5 + 256 = 261 bytes long. After the second feed 260 have come, so nothing may be
// reported yet; the last feed brings the missing byte together with a whole one-byte message, and
// both must come out of that one call.
TEST(ViewerMessageDecoderTest, WaitsForTheRestOfALongMessage) {
  std::vector<json> got;
  ViewerMessageDecoder d([&](const json& m) { got.push_back(m); });
  d.feed({0x81, 0, 0, 0x01, 0x00});  // a whiteboard text of 256 bytes announced
  d.feed(Bytes(255, 'w'));
  EXPECT_TRUE(got.empty());
  d.feed(Bytes{'w', 0x50});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]["byte"], 0x81);
  EXPECT_EQ(got[1]["name"], "ctrl-alt-del");
}

TEST(FakeHostInputLogTest, TheHostKeepsEachDecodedMessageOfTheSession) {
  FakeHostScript script;
  FakeHost host(script);
  std::vector<json> sunk;
  std::mutex m;
  // The lock is needed because the test reads sunk while the host may still be adding to it.
  host.setInputSink([&](const json& j) {
    std::lock_guard<std::mutex> lock(m);
    sunk.push_back(j);
  });
  ASSERT_TRUE(host.listen()) << host.error();
  // A raw viewer: record, opening byte, version, answer, then two input messages sent
  // byte by byte.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(host.port()));
  inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  // The connection-type record is 390 bytes, all zero apart from the five set below.
  Bytes record(390, 0);
  record[0] = 0x31;
  record[130] = 1;
  record[131] = 2;
  record[132] = 1;
  record[133] = 2;
  Bytes out = record;
  out.push_back(0x32);
  const std::string version = "RFB 008.039\n";
  out.insert(out.end(), version.begin(), version.end());
  // The answer is worked out from the script's own key and challenge, so the whole set-up can go
  // out in one send without reading the host's side.
  Bytes answer = hostKeyAnswer(script.key, script.challenge);
  out.insert(out.end(), answer.begin(), answer.end());
  ASSERT_EQ(::send(fd, out.data(), out.size(), MSG_NOSIGNAL), static_cast<ssize_t>(out.size()));
  // Input is held back until the set-up is done, so that its bytes are sent as session traffic.
  ASSERT_TRUE(host.waitForStep(0, HostStep::Done));
  // A 9-byte key message with keysym 0x32, then a 7-byte pointer message whose mask 8 makes it a
  // wheel.
  const Bytes input = {0x04, 0x04, 0x01, 0, 0, 0, 0, 0, 0x32, 0x05, 0x05, 0x08, 0, 1, 0, 2};
  for (std::uint8_t b : input)
    ASSERT_EQ(::send(fd, &b, 1, MSG_NOSIGNAL), 1);
  ASSERT_TRUE(host.waitUntil([](const auto& logs) { return logs[0].inputs.size() == 2; }));
  const auto log = host.connections()[0];
  const json key = json::parse(log.inputs[0]);
  EXPECT_EQ(key["keysym"], 0x32);
  // The decoder writes neither seq nor connection; the host is expected to add both, counting from
  // 0.
  EXPECT_EQ(key["seq"], 0);
  EXPECT_EQ(key["connection"], 0);
  EXPECT_EQ(json::parse(log.inputs[1])["type"], "wheel");
  // The sink hears of a message just after the connection's log holds it.
  for (int i = 0; i < 12000; ++i) {
    {
      std::lock_guard<std::mutex> lock(m);
      if (sunk.size() >= 2)
        break;
    }
    // The sleep comes after the lock is released, so the sink can get in. 12000 rounds of 5 ms
    // bound the wait at about a minute.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::close(fd);
  // Stopped while sunk and m still exist, as the sink refers to both.
  host.stop();
  {
    std::lock_guard<std::mutex> lock(m);
    ASSERT_EQ(sunk.size(), 2u);
    EXPECT_EQ(sunk[1]["seq"], 1);
  }
}

}  // namespace
}  // namespace halvane::test
