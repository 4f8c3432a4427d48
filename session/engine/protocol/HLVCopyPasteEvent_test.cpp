// Clipboard messages: the three forms, the size rules, who may copy, failed writes, and
// the gzip helpers they use.
#include "session/engine/protocol/HLVCopyPasteEvent.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>

#include "platform/system/Paths.h"
#include "session/engine/protocol/HLVDataCompression.h"
#include "session/engine/protocol/HLVMessageQueue.h"
#include "session/engine/protocol/ProtocolTestSupport.h"
#include "session/engine/state/HLVViewerAppInitializer.h"
#include "session/engine/util/HLVHelper.h"
#include "session/engine/util/HLVLogger.h"
#include "session/engine/util/HLVUserPrefManager.h"
#include "session/engine/util/HLVUtf8.h"
#include "tests/support/TestSupport.h"

namespace session {
namespace {

using testing::Bytes;
using testing::bytesOf;
using testing::LanPeer;
using testing::RecordingSocketReader;

// Built apart from the engine's own wire helper, so a mistake there cannot hide in the expected
// bytes. 4003 is 0x0FA3 and gives A3 0F 00 00.
Bytes le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

// zlib used directly, as the host would: inflates a gzip stream; a stream cut short
// yields what it decodes to.
Bytes gunzip(const Bytes& in) {
  z_stream s{};
  // 47 is 15 + 32: the largest window, with the gzip or zlib header detected by zlib itself.
  EXPECT_EQ(inflateInit2(&s, 47), Z_OK);
  Bytes out(in.size() * 4 + 1024);
  s.next_in = const_cast<Bytef*>(in.data());
  s.avail_in = static_cast<uInt>(in.size());
  std::size_t done = 0;
  for (;;) {
    // A full buffer is doubled before the next call, so inflate has room and a highly packed
    // stream is not taken for one that ended.
    if (done == out.size())
      out.resize(out.size() * 2);
    s.next_out = out.data() + done;
    s.avail_out = static_cast<uInt>(out.size() - done);
    const int rc = inflate(&s, Z_NO_FLUSH);
    done = out.size() - s.avail_out;
    // Besides the regular end, the loop stops when zlib can make no progress, or when the input is
    // used up while output room is left. The last two are how a stream cut short ends, and what
    // was decoded so far is kept.
    if (rc == Z_STREAM_END || rc == Z_BUF_ERROR || (rc == Z_OK && s.avail_in == 0 && s.avail_out))
      break;
    EXPECT_EQ(rc, Z_OK);
    if (rc != Z_OK)
      break;
  }
  inflateEnd(&s);
  out.resize(done);
  return out;
}

// A gzip stream of stored (uncompressed) blocks: its length, and so where a prefix of it
// ends in the text, depends only on the text's length.
Bytes gzipStored(const Bytes& in) {
  z_stream s{};
  // Level 0 stores without packing, and 31 is 15 + 16, which asks for a gzip wrapper.
  EXPECT_EQ(deflateInit2(&s, 0, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound gives room for the worst case, so the single Z_FINISH call below can complete the
  // stream.
  Bytes out(deflateBound(&s, in.size()));
  s.next_in = const_cast<Bytef*>(in.data());
  s.avail_in = static_cast<uInt>(in.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
  out.resize(out.size() - s.avail_out);
  deflateEnd(&s);
  return out;
}

// Appends whole alphabet entries until the size is reached. One-byte entries give exactly the size
// asked; longer ones may pass it by a few bytes, so a character is not split here. The fixed seed
// makes a run repeatable.
Bytes randomText(std::size_t bytes, const std::vector<std::string>& alphabet, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string text;
  while (text.size() < bytes)
    text += alphabet[pick(gen)];
  return bytesOf(text);
}

// Random bytes hardly compress, so their gzip form stays about as long as the input. The
// size-limit cases rely on that.
Bytes randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  Bytes b(n);
  for (auto& x : b)
    x = static_cast<std::uint8_t>(gen());
  return b;
}

// The size test comes first because std::equal would otherwise read past the end of a shorter
// whole.
bool startsWith(const Bytes& whole, const Bytes& prefix) {
  return prefix.size() <= whole.size() && std::equal(prefix.begin(), prefix.end(), whole.begin());
}

// Stands in for the desktop's notices and keeps the banner texts, so a test can tell whether a
// failed transfer was shown to the user.
class RecordingPresenter : public HLVNoticePresenter {
 public:
  void runAlert(const std::string&, const std::string&) override {}
  void removeDeliveredBanner() override {}
  void deliverBanner(const std::string&, const std::string& text) override {
    banners.push_back(text);
  }
  std::vector<std::string> banners;
};

// Gives each test fresh engine singletons, a recording presenter and a Windows host ("1") of
// version 7.6.25, which tests change through host(). Events are sent through a recorder that keeps
// the written fields as separate units, so a test can compare the message field by field. The
// tests that need the joined byte stream use a LanPeer instead.
class Clipboard : public ::testing::Test {
 protected:
  void SetUp() override {
    HLVViewerAppInitializer::resetForTests();
    HLVLogger::resetForTests();
    HLVHelper::resetForTests();
    platform::Paths::ensureDirectory(
        platform::Paths::resolve("/Library/Application Support/HLVViewForMac"));
    platform::Paths::ensureDirectory(
        platform::Paths::resolve("/Library/Application Support/HLVForMac"));
    host("1", "7.6.25");
    HLVHelper::setNoticePresenter(presenter);
  }
  void TearDown() override {
    // The check is process-wide. Left set, it would decide copies in the tests that run
    // afterwards.
    HLVCopyPasteEvent::setAppLauncherFTDisabledCheck(nullptr);
    HLVHelper::setNoticePresenter(nullptr);
    HLVHelper::resetForTests();
    HLVLogger::flushAll();
    HLVLogger::resetForTests();
    HLVViewerAppInitializer::resetForTests();
  }

  static HLVViewerAppInitializer& state() {
    return HLVViewerAppInitializer::sharedHLVViewerAppInitializer();
  }
  static HLVUserPrefManager::Pref prefs() {
    return HLVUserPrefManager::sharedHLVUserPrefManager().hostPref();
  }
  static void host(const std::string& os, const std::string& version) {
    state().setOsOfHost(os);
    state().setVersionOfHost(version);
  }
  // Flushes first, so that lines logged just before are already in the file that is read.
  static std::string viewerLog() {
    HLVLogger::flushAll();
    return halvane::test::readFile(HLVLogger::instanceViewer().logFilePath());
  }
  static std::string hostLog() {
    HLVLogger::flushAll();
    return halvane::test::readFile(HLVLogger::instanceHost().logFilePath());
  }

  // Sends one event over the relay recorder.
  std::vector<Bytes> send(Bytes data,
                          std::int32_t type,
                          bool cp,
                          bool isFile,
                          std::set<std::size_t> failing = {}) {
    // A new recorder for each send, so calls() and units() speak of that one message. The numbers
    // in failing are write positions counted from 0; a failed write counts in calls() but leaves
    // no unit.
    relay = std::make_shared<RecordingSocketReader>();
    relay->failCalls(std::move(failing));
    HLVCopyPasteEvent(relay, std::move(data), type, cp, isFile).sendEvent();
    return relay->units();
  }

  halvane::test::ScopedRoot root;
  halvane::test::ScopedEnv bundlePath{"HALVANE_BUNDLE_PATH",
                                      HLVViewerAppInitializer::kViewerBundlePath};
  std::shared_ptr<RecordingPresenter> presenter = std::make_shared<RecordingPresenter>();
  std::shared_ptr<RecordingSocketReader> relay;
};

// Covers both forms with and without the type code, for content and file lists. The text is 11
// characters but 13 bytes, as ü and ß take two each, which is the 13 in the expected fields. With
// type code 0 nothing is compressed, so the long-form file list carries 13 twice.
TEST_F(Clipboard, TheFormFollowsTheHostAndTheTypeFlag) {
  const Bytes text = bytesOf("Grüße, host");
  const Bytes gz = *compressedData(text);
  // The expected body comes from compressedData itself, so it has to be shown first that zlib
  // reads it back to the text.
  ASSERT_EQ(gunzip(gz), text);
  const auto L = le32(static_cast<std::uint32_t>(gz.size()));
  struct Case {
    const char* name;
    const char* os;
    std::int32_t type;
    bool cp;
    bool isFile;
    std::vector<Bytes> units;
  } cases[] = {
      {"Windows host with types: long form",
       "1",
       4003,
       true,
       false,
       {{0xCC}, {'p'}, L, le32(13), {0xA3, 0x0F, 0x00, 0x00}, gz}},
      {"Mac host with types: short form with the type code",
       "2",
       4003,
       true,
       false,
       {{'p'}, {0xA3, 0x0F, 0x00, 0x00}, L, gz}},
      {"Linux host with types", "6", 4003, true, false, {{'p'}, {0xA3, 0x0F, 0x00, 0x00}, L, gz}},
      {"Windows host without types: plain text", "1", 0, false, false, {{'p'}, le32(13), text}},
      {"a type code compresses even without the type flag",
       "1",
       4003,
       false,
       false,
       {{'p'}, L, gz}},
      {"a file list on a Windows host with types",
       "1",
       0,
       true,
       true,
       {{0xCC}, {'#'}, le32(13), le32(13), {0, 0, 0, 0}, text}},
      {"a file list on a host without types", "2", 0, false, true, {{'#'}, le32(13), text}},
  };
  for (const Case& c : cases) {
    host(c.os, "7.6.25");
    EXPECT_EQ(send(text, c.type, c.cp, c.isFile), c.units) << c.name;
  }
}

// Sends through the message queue and a LAN link, where the fields arrive joined, and takes them
// apart by position.
TEST_F(Clipboard, TheLanLinkCarriesTheFieldsLittleEndian) {
  host("1", "7.6.25");
  LanPeer lan;
  ASSERT_TRUE(lan.reader());
  const Bytes text = bytesOf("abc");
  HLVMessageQueue queue;
  queue.enqueEvent(std::make_unique<HLVCopyPasteEvent>(lan.reader(), text, 4003, true, false));
  queue.waitUntilAllOperationsAreFinished();
  const Bytes wire = lan.finish();
  // The header is 14 bytes: marker and type, then payload length, original length and type code at
  // 4 bytes each.
  ASSERT_GE(wire.size(), 14u);
  EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 2), (Bytes{0xCC, 'p'}));
  const std::uint32_t L = wire[2] | wire[3] << 8 | wire[4] << 16 | wire[5] << 24;
  // Bytes 6 to 13 hold the uncompressed length 3 and then the type code 4003.
  EXPECT_EQ(Bytes(wire.begin() + 6, wire.begin() + 14), (Bytes{3, 0, 0, 0, 0xA3, 0x0F, 0, 0}));
  ASSERT_EQ(wire.size(), 14u + L);
  EXPECT_EQ(gunzip(Bytes(wire.begin() + 14, wire.end())), text);
}

// Tests both sides of the limit. The two sizes give the same length field and the same number of
// body bytes; for 999999 that is the whole text, for 1000000 one byte is lost and the cut is
// logged.
TEST_F(Clipboard, PlainTextUpTo999999BytesIsSentWholeAndLongerTextIsCut) {
  host("1", "7.6.25");
  for (std::size_t size : {std::size_t{999999}, std::size_t{1000000}}) {
    const Bytes text = randomText(size, {"a", "b", "c"}, 7);
    ASSERT_EQ(text.size(), size);
    LanPeer lan;
    ASSERT_TRUE(lan.reader());
    HLVCopyPasteEvent(lan.reader(), text, 0, false, false).sendEvent();
    const Bytes& wire = lan.finish();
    Bytes expected = {'p'};
    const auto L = le32(999999);
    expected.insert(expected.end(), L.begin(), L.end());
    expected.insert(expected.end(), text.begin(), text.begin() + 999999);
    EXPECT_TRUE(wire == expected) << size << ": " << wire.size() << " bytes";
  }
  EXPECT_NE(viewerLog().find("Copy/Paste content of 1000000 bytes cut to 999999 bytes"),
            std::string::npos);
}

// The 54 letters carry about 5.75 bits each, so 1400000 random ones cannot pack much below 1007000
// bytes. That puts the compressed form over the limit, which the assert below confirms.
TEST_F(Clipboard, OverLongCompressedTextIsCutForHostsOtherThanLinux) {
  host("1", "7.6.25");
  const Bytes text = randomText(
      1400000,
      {"q", "w", "e", "r", "t", "y", "u", "i", "o", "p", "a", "s", "d", "f", "g", "h", "j", "k",
       "l", "z", "x", "c", "v", "b", "n", "m", "1", "2", "3", "4", "5", "6", "7", "8", "9", "0",
       " ", ".", ",", "-", "Q", "W", "E", "R", "T", "Y", "U", "I", "O", "P", "A", "S", "D", "F"},
      16);
  const Bytes gz = *compressedData(text);
  ASSERT_GT(gz.size(), 1000000u);
  const auto units = send(text, 4000, true, false);
  ASSERT_EQ(units.size(), 6u);
  EXPECT_EQ(units[2], le32(999999));
  // The original length stays that of the full text, though the body is cut.
  EXPECT_EQ(units[3], le32(1400000));
  EXPECT_EQ(units[4], (Bytes{0xA0, 0x0F, 0x00, 0x00}));
  // The body is the plain beginning of the compressed stream, not a new stream made from a shorter
  // text.
  EXPECT_EQ(units[5], Bytes(gz.begin(), gz.begin() + 999999));
}

// The 20 entries average 1.3 bytes, so 2600000 bytes are about 2 million picks at 4.32 bits, or
// some 1.08 million bytes compressed. The mix of 1 to 4 byte characters lets the prefix end inside
// one.
TEST_F(Clipboard, OverLongCompressedTextIsRepackedWholeForALinuxHost) {
  host("6", "7.6.25");
  const Bytes text = randomText(2600000,
                                {"a",
                                 "b",
                                 "c",
                                 "d",
                                 "e",
                                 "f",
                                 "g",
                                 "h",
                                 "i",
                                 "j",
                                 "k",
                                 "l",
                                 "m",
                                 "n",
                                 "o",
                                 "p",
                                 "\xC3\xA9",
                                 "\xE2\x82\xAC",
                                 "\xF0\x9D\x84\x9E",
                                 " "},
                                21);
  ASSERT_GT(compressedData(text)->size(), 1000000u);
  const auto units = send(text, 4003, true, false);
  // The short form with a type code has four units: type, type code, length and body.
  ASSERT_EQ(units.size(), 4u);
  const Bytes& payload = units[3];
  EXPECT_EQ(units[2], le32(static_cast<std::uint32_t>(payload.size())));
  ASSERT_GT(payload.size(), 0u);
  EXPECT_LE(payload.size(), 999999u);
  const Bytes sent = gunzip(payload);
  // The text must come from the 888888 byte prefix, which still expands to over a million bytes.
  // It has to be the beginning of the original and hold no broken character.
  EXPECT_GT(sent.size(), 1000000u);
  EXPECT_TRUE(startsWith(text, sent));
  EXPECT_TRUE(isValidUtf8(std::string(sent.begin(), sent.end())));
}

TEST_F(Clipboard, LinuxRepackDropsACharacterCutInTwoAndRefusesBrokenText) {
  host("6", "7.6.25");
  // Already-gzip data is sent as it is, so a stored stream fixes where the first 888888
  // bytes end in the text.
  Bytes text(1200000, 'a');
  const Bytes stored = gzipStored(text);
  // Counts how many text bytes the prefix decodes to. Changing letters later does not move this
  // boundary, because a stored stream's layout depends on the length alone.
  const std::size_t boundary = gunzip(Bytes(stored.begin(), stored.begin() + 888888)).size();
  ASSERT_GT(boundary, 800000u);
  // A euro sign whose first byte is the last one the prefix holds.
  text[boundary - 1] = 0xE2;
  text[boundary] = 0x82;
  text[boundary + 1] = 0xAC;
  auto units = send(gzipStored(text), 4003, true, false);
  ASSERT_EQ(units.size(), 4u);
  // E2 is the last byte that the prefix yields and needs two more, so it is dropped and the
  // boundary - 1 letters before it remain.
  EXPECT_EQ(gunzip(units[3]), Bytes(boundary - 1, 'a'));

  // A byte that is not UTF-8 inside the text: nothing at all.
  text[10] = 0xFF;
  // Trimming touches the end of the text only, so the FF at position 10 stays and the UTF-8 check
  // refuses the whole text.
  units = send(gzipStored(text), 4003, true, false);
  EXPECT_TRUE(units.empty());
  EXPECT_EQ(relay->calls(), 0u);
}

// Each case is stopped at a different point: empty payload, over-long data whose type code is not
// text-like, or a Mac host that is too old. A missing version counts as too old. The version rule
// holds for file lists too.
TEST_F(Clipboard, PayloadsThatCannotBeSentProduceNoWrite) {
  struct Case {
    const char* name;
    const char* os;
    const char* version;
    Bytes data;
    std::int32_t type;
    bool isFile;
  } cases[] = {
      {"empty content", "1", "7.6.25", {}, 0, false},
      {"empty file list", "1", "7.6.25", {}, 0, true},
      {"HTML whose compressed form is over the limit", "1", "7.6.25", randomBytes(1000000, 3), 4001,
       false},
      {"an image over the limit, Linux host", "6", "7.6.25", randomBytes(1000000, 4), 4005, false},
      {"a Mac host of version 7.6.13", "2", "7.6.13", bytesOf("hi"), 4003, false},
      {"a Mac host of version 7.6.13, file list", "2", "7.6.13", bytesOf("/a"), 0, true},
      {"a Mac host without a version", "2", "", bytesOf("hi"), 0, false},
  };
  for (const Case& c : cases) {
    host(c.os, c.version);
    send(c.data, c.type, true, c.isFile);
    // Counts calls rather than units, so that even a write that was tried and failed would show
    // up.
    EXPECT_EQ(relay->calls(), 0u) << c.name;
  }
  // The next version up must get the message, which pins the limit between 7.6.13 and 7.6.14.
  host("2", "7.6.14");
  EXPECT_FALSE(send(bytesOf("hi"), 4003, true, false).empty());
  EXPECT_NE(viewerLog().find("bytes over the limit, not sent"), std::string::npos);
}

// Shows that the two rights do not mix: a web launch asks the launcher check and ignores the
// sub-user's rights, while any other start ignores the launcher check and looks at the account.
// The file list sent at the end of each pass must go out in every case.
TEST_F(Clipboard, ContentNeedsTheRightToCopyAFileListDoesNot) {
  struct Case {
    const char* name;
    bool fromWeb;
    bool launcherDisabled;
    const char* userType;
    const char* ftAllowed;
    bool sent;
    const char* log;
  } cases[] = {
      {"web launch barred by the launcher", true, true, "User", "YES", false,
       "Content Copy/Paste from VtoH not allowed in AppLauncher"},
      {"web launch allowed, sub-user rights ignored", true, false, "Sub User", "NO", true, ""},
      {"sub-user without file transfer", false, true, "Sub User", "NO", false,
       "Content Copy/Paste from VtoH not allowed"},
      {"sub-user with file transfer", false, false, "Sub User", "YES", true, ""},
      {"account owner", false, false, "User", "NO", true, ""},
  };
  for (const Case& c : cases) {
    // The log grows over the loop, so only what this case added is searched; a refusal from an
    // earlier case would match otherwise.
    const std::size_t logBefore = viewerLog().size();
    state().setIsViewerLaunchedFromWeb(c.fromWeb);
    const bool disabled = c.launcherDisabled;
    // The flag is captured by value because the check stays installed after this pass of the loop.
    HLVCopyPasteEvent::setAppLauncherFTDisabledCheck([disabled] { return disabled; });
    ASSERT_TRUE(prefs().setUserType(c.userType));
    ASSERT_TRUE(prefs().setIsFTAllowed(c.ftAllowed));

    EXPECT_EQ(!send(bytesOf("text"), 0, false, false).empty(), c.sent) << c.name;
    const std::string log = viewerLog().substr(logBefore);
    // An empty log text means that no refusal line at all may appear.
    if (*c.log)
      EXPECT_NE(log.find(std::string(c.log) + " "), std::string::npos) << c.name << ": " << log;
    else
      EXPECT_EQ(log.find("not allowed"), std::string::npos) << c.name << ": " << log;
    EXPECT_FALSE(send(bytesOf("/Users/ana/a.txt"), 0, false, true).empty()) << c.name;
  }
}

// Fails chosen writes and compares what still goes out. The same position means another field in
// each form: write 1 is the type code in the short form but the type byte in the long form, where
// the marker is write 0.
TEST_F(Clipboard, FailedWritesFollowTheirRules) {
  prefs().setUserLevelNotificationIsActive(true);
  const Bytes text = bytesOf("text");
  const Bytes gz = *compressedData(text);
  const auto L = le32(static_cast<std::uint32_t>(gz.size()));

  // The type byte fails: nothing more.
  host("2", "7.6.25");
  EXPECT_TRUE(send(text, 4003, true, false, {0}).empty());
  EXPECT_EQ(relay->calls(), 1u);
  host("1", "7.6.25");
  // The marker is already out when the type byte fails, so it is the one unit left.
  EXPECT_EQ(send(text, 4003, true, false, {1}), (std::vector<Bytes>{{0xCC}}));
  EXPECT_EQ(relay->calls(), 2u);

  // The type code fails: logged, and the message goes on.
  host("2", "7.6.25");
  // The type code is missing from the units, yet length and body follow it.
  EXPECT_EQ(send(text, 4003, true, false, {1}), (std::vector<Bytes>{{'p'}, L, gz}));
  EXPECT_NE(hostLog().find("Pasteboard type write failed.. "), std::string::npos);

  // The length fails: no body (and no banner).
  EXPECT_EQ(send(text, 4003, true, false, {2}), (std::vector<Bytes>{{'p'}, {0xA3, 0x0F, 0, 0}}));
  host("1", "7.6.25");
  // The long form still writes the original length and the type code after the failed payload
  // length. That makes five calls, and the sixth, the body, is not tried.
  EXPECT_EQ(send(text, 4003, true, false, {2}),
            (std::vector<Bytes>{{0xCC}, {'p'}, le32(4), {0xA3, 0x0F, 0, 0}}));
  EXPECT_EQ(relay->calls(), 5u);
  EXPECT_TRUE(presenter->banners.empty());

  // The body fails: the clipboard-transfer banner.
  send(text, 0, false, false, {2});
  EXPECT_EQ(presenter->banners,
            (std::vector<std::string>{"Clipboard Transfer Failed, Please retry."}));
}

// Takes a recognisable text through the paths that log something, a refusal, failed writes and a
// cut, and through a file list, then searches both logs for it.
TEST_F(Clipboard, NoLogHoldsTheContent) {
  const std::string secret = "correct-horse-battery-staple";
  prefs().setUserType("Sub User");
  prefs().setIsFTAllowed("NO");
  send(bytesOf(secret), 0, false, false);  // refused
  prefs().setUserType("User");
  send(bytesOf(secret), 4003, true, false, {1, 3});  // failed writes
  Bytes big = bytesOf(secret);
  // The text stays at the front, within the part that is sent, and the padding takes it one byte
  // over the limit.
  big.resize(1000000, 'x');
  send(big, 0, false, false);             // cut
  send(bytesOf(secret), 0, false, true);  // file list
  for (const std::string& log : {viewerLog(), hostLog()})
    EXPECT_EQ(log.find(secret), std::string::npos) << log;
}

// Three kinds of data: a single byte, a long run that packs very well, and random bytes that
// hardly pack at all.
TEST(HLVDataCompression, RoundTripsThroughGzip) {
  for (const Bytes& data : {bytesOf("a"), Bytes(300000, 'z'), randomBytes(70000, 9)}) {
    const Bytes gz = *compressedData(data);
    // A gzip header alone takes 10 bytes, and the next two checks look at its fixed first bytes.
    ASSERT_GE(gz.size(), 10u);
    EXPECT_EQ(gz[0], 0x1F);
    EXPECT_EQ(gz[1], 0x8B);
    EXPECT_EQ(gunzip(gz), data);
    EXPECT_EQ(uncompressedData(gz, data.size()), data);
  }
}

// The results fit nine times the level, rounded to the nearest: 0.1 gives 0.9 and so 1, 0.5 gives
// 4.5 and so 5, 0.72 gives 6.48 and so 6. Negative levels become -1, zlib's default, and anything
// above 1 stays at 9.
TEST(HLVDataCompression, LevelsMapOntoZlibsScale) {
  struct Case {
    float level;
    int zlib;
  };
  for (const Case c : {Case{-1.0f, -1}, Case{-0.01f, -1}, Case{0.0f, 0}, Case{0.1f, 1},
                       Case{0.5f, 5}, Case{0.72f, 6}, Case{1.0f, 9}, Case{7.0f, 9}})
    EXPECT_EQ(zlibLevel(c.level), c.zlib) << c.level;
  const Bytes data = randomText(100000, {"ab", "cd", "e"}, 3);
  for (const float level : {-1.0f, 0.0f, 0.5f, 1.0f}) {
    const Bytes gz = *compressedDataWithLevel(data, level);
    EXPECT_EQ(gunzip(gz), data) << level;
  }
  // Level 0 stores: the stream is longer than the data.
  EXPECT_GT(compressedDataWithLevel(data, 0.0f)->size(), data.size());
}

// Data that is already gzip must not be wrapped twice. The Linux re-pack test depends on this to
// send a stream of its own making.
TEST(HLVDataCompression, EmptyAndAlreadyCompressedDataComeBackUnchanged) {
  EXPECT_EQ(compressedData(Bytes()), Bytes());
  const Bytes gz = *compressedData(bytesOf("text"));
  EXPECT_EQ(compressedData(gz), gz);
  EXPECT_EQ(uncompressedData(Bytes(), 0), Bytes());
}

// Separates the two ways to expand: uncompressedData needs a complete stream that fits the bound,
// while uncompressedPrefix accepts a cut one and returns its beginning.
TEST(HLVDataCompression, ExpansionBoundsItsOutputAndRefusesACutStream) {
  const Bytes data = randomText(200000, {"x", "y", "z", "0"}, 5);
  const Bytes gz = *compressedData(data);
  // Cut short: nothing, whether the cut falls in the data or in the gzip trailer; only the
  // sender's own re-pack asks for what the beginning holds.
  for (const std::size_t keep : {gz.size() / 2, gz.size() - 4, gz.size() - 1, std::size_t{5}})
    EXPECT_FALSE(uncompressedData(Bytes(gz.begin(), gz.begin() + keep), data.size())) << keep;
  // The same half stream that was refused above now yields a true, shorter beginning of the data.
  const auto cut = uncompressedPrefix(Bytes(gz.begin(), gz.begin() + gz.size() / 2), data.size());
  ASSERT_TRUE(cut);
  EXPECT_GT(cut->size(), 0u);
  EXPECT_LT(cut->size(), data.size());
  EXPECT_TRUE(startsWith(data, *cut));
  // More output than allowed, or bytes that are no stream: nothing.
  EXPECT_FALSE(uncompressedData(gz, data.size() - 1));
  EXPECT_FALSE(uncompressedData(bytesOf("plain text, not a stream"), 1000));
  // A zlib wrapper is recognised as well as gzip.
  Bytes z(compressBound(data.size()));
  // compress reads the room from zLen and writes the real length back, so the buffer is shortened
  // to it before the stream is expanded.
  uLongf zLen = z.size();
  ASSERT_EQ(compress(z.data(), &zLen, data.data(), data.size()), Z_OK);
  z.resize(zLen);
  EXPECT_EQ(uncompressedData(z, data.size()), data);
}

}  // namespace
}  // namespace session
