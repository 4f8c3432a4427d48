// The bodies of the host's messages, read from the fake host's bytes: over the LAN stream
// (the whole count or nothing) and over relay units (one message per read, at most the
// count asked for). Each case is followed by a marker message, which must be the next
// type byte read: the stream is still in step.
#include "tests/peers/fakehost/HostMessages.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "session/engine/connection/HLVBufferSocketReader.h"
#include "session/engine/protocol/HLVDataCompression.h"
#include "session/engine/protocol/HLVIncomingMessages.h"

namespace session::incoming {
namespace {

using halvane::test::HostMessage;
using Bytes = std::vector<std::uint8_t>;
namespace hostmsg = halvane::test::hostmsg;

// The relay reader's rule: every read takes one message and copies at most the count.
class UnitReader : public HLVSocketReader {
 public:
  // Each element is one relay message, and they are handed out front to back.
  explicit UnitReader(std::vector<Bytes> units) : units_(units.begin(), units.end()) {}
  std::int32_t readExact(std::uint8_t* buffer, std::int32_t count, bool) override {
    // With no message left a read gives 0, which the parser takes as a failed read.
    if (units_.empty() || count <= 0)
      return 0;
    // The message leaves the queue even when it is longer than count, and its rest is lost. A
    // parser that splits its reads differently from the host's messages therefore fails here,
    // though a LAN stream would hide it.
    const Bytes unit = std::move(units_.front());
    units_.pop_front();
    const auto n = std::min<std::size_t>(unit.size(), static_cast<std::size_t>(count));
    std::copy_n(unit.begin(), n, buffer);
    return static_cast<std::int32_t>(n);
  }
  // The parser just reads, so a write has nothing to do but report its full count.
  std::int32_t writeExact(const std::uint8_t*, std::int32_t count, bool) override { return count; }
  using HLVSocketReader::writeExact;
  bool setSocketTimeOut(int) override { return true; }
  void closeSocket() override {}

 private:
  std::deque<Bytes> units_;
};

// Version 7625 is above the clipboard threshold of 7620 and is not 768, so messages for this host
// need a clipboard type code and the 20-byte cursor header.
const HostContext kMac7625{"2", 7625};

// Goes by the string's own length, so embedded zero bytes are kept and no terminator is added.
Bytes bytes(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// Reads one whole message (type byte and body) from the reader.
Message readOne(HLVSocketReader& reader, const HostContext& host) {
  std::uint8_t type = 0;
  // An exhausted reader gives Unknown, so a marker that has been swallowed fails the caller's
  // check for RootUserAnswer.
  if (reader.readExact(&type, 1, false) != 1)
    return Unknown{0};
  return readMessageBody(reader, type, host);
}

// The message, then a marker; both transports.
void forBothTransports(const HostMessage& message,
                       const HostContext& host,
                       const std::function<void(const Message&, const char* transport)>& check) {
  // When a body read takes too few or too many bytes, the marker's type byte is not where the next
  // readOne looks, and another alternative comes back.
  const HostMessage marker = hostmsg::rootUserAnswer(0);
  {
    // Joined into one stream, the borders between the parts are gone; just the byte count has to
    // be right.
    Bytes stream = message.joined();
    const Bytes tail = marker.joined();
    stream.insert(stream.end(), tail.begin(), tail.end());
    HLVBufferSocketReader lan(stream);
    check(readOne(lan, host), "LAN");
    EXPECT_TRUE(std::holds_alternative<RootUserAnswer>(readOne(lan, host))) << "LAN out of step";
  }
  {
    // Kept apart, the units also require that the number and the order of the reads match the
    // host's messages.
    std::vector<Bytes> units = message.units;
    units.insert(units.end(), marker.units.begin(), marker.units.end());
    UnitReader relay(units);
    check(readOne(relay, host), "relay");
    EXPECT_TRUE(std::holds_alternative<RootUserAnswer>(readOne(relay, host)))
        << "relay out of step";
  }
}

template <class T>
const T& as(const Message& m, const char* transport) {
  // EXPECT does not end the test, so a wrong alternative is reported here and the function still
  // has to return something.
  EXPECT_TRUE(std::holds_alternative<T>(m)) << transport << ": index " << m.index();
  // Returned on a mismatch, so the checks that follow compare with defaults where std::get would
  // throw. It is static because a reference to it leaves the function.
  static const T empty{};
  return std::holds_alternative<T>(m) ? std::get<T>(m) : empty;
}

TEST(IncomingMessagesTest, EveryTypeOfTheTableIsReadWhole) {
  // Five letters and the terminator make the announced length 6.
  forBothTransports(hostmsg::chatText("hello"), kMac7625, [](const Message& m, const char* t) {
    EXPECT_EQ(as<Chat>(m, t).length, 6);
    EXPECT_EQ(as<Chat>(m, t).text, "hello") << t;
  });
  // Sent without a terminator, the text loses its last byte to it: "hi!" is shown as "hi".
  forBothTransports(hostmsg::chatText("hi!", false), kMac7625,
                    [](const Message& m, const char* t) { EXPECT_EQ(as<Chat>(m, t).text, "hi"); });
  // A negative length is a code with no body behind it, so the marker has to follow the header
  // directly.
  forBothTransports(hostmsg::chatCode(-5), kMac7625,
                    [](const Message& m, const char* t) { EXPECT_EQ(as<Chat>(m, t).length, -5); });
  // Three different values, so that two swapped fields would show.
  forBothTransports(hostmsg::resolutionChange(1920, 1080, 7), kMac7625,
                    [](const Message& m, const char* t) {
                      const auto& r = as<ResolutionChange>(m, t);
                      EXPECT_EQ(r.width, 1920u);
                      EXPECT_EQ(r.height, 1080u);
                      EXPECT_EQ(r.delta, 7u);
                    });
  // The three types share one body form, and the type in the result is what tells them apart.
  for (std::uint8_t type : {std::uint8_t{18}, std::uint8_t{19}, std::uint8_t{20}}) {
    forBothTransports(
        hostmsg::monitorText(type, std::string("2||1||800*600||a") + '\0' + "junk"), kMac7625,
        [type](const Message& m, const char* t) {
          const auto& text = as<MonitorText>(m, t);
          EXPECT_EQ(text.type, type);
          EXPECT_EQ(text.text, "2||1||800*600||a") << "a C text ends at zero";
          EXPECT_EQ(text.fields, (std::vector<std::string>{"2", "1", "800*600", "a"}));
        });
  }
  // The paths are joined by a line feed, with none after the last.
  forBothTransports(hostmsg::copiedFiles({"/Users/a/x.txt", "/Users/a/y"}), kMac7625,
                    [](const Message& m, const char* t) {
                      EXPECT_EQ(as<CopiedFiles>(m, t).text, "/Users/a/x.txt\n/Users/a/y");
                    });
  forBothTransports(hostmsg::sessionAlive(), kMac7625, [](const Message& m, const char* t) {
    EXPECT_TRUE(as<SessionAlive>(m, t).received);
  });
  // The -1 shows that the words are read as signed, and the 9 that the loop reaches the eighth.
  forBothTransports(hostmsg::audioFormat({44100, 2, 16, -1, 0, 0, 0, 9}), kMac7625,
                    [](const Message& m, const char* t) {
                      EXPECT_EQ(as<AudioFormat>(m, t).values,
                                (std::array<std::int32_t, 8>{44100, 2, 16, -1, 0, 0, 0, 9}));
                    });
  // Three bytes of sound give a header with 3 in byte 4, the lowest byte of the length, and four
  // bytes of data.
  forBothTransports(hostmsg::soundData({1, 2, 3}), kMac7625, [](const Message& m, const char* t) {
    const auto& s = as<SoundData>(m, t);
    EXPECT_EQ(s.data, (Bytes{1, 2, 3, 0})) << "one zero byte after the data";
    EXPECT_EQ(s.header, (std::array<std::uint8_t, 8>{0, 0, 0, 0, 3, 0, 0, 0}));
  });
  // These messages carry nothing, so the alternative itself and the marker behind it are the whole
  // check.
  forBothTransports(hostmsg::printGivenFile(), kMac7625,
                    [](const Message& m, const char* t) { as<PrintGivenFile>(m, t); });
  forBothTransports(hostmsg::hostDisabled(), kMac7625,
                    [](const Message& m, const char* t) { as<HostDisabled>(m, t); });
  forBothTransports(hostmsg::blankScreen(true), kMac7625,
                    [](const Message& m, const char* t) { EXPECT_TRUE(as<BlankScreen>(m, t).on); });
  forBothTransports(hostmsg::blankScreen(false), kMac7625, [](const Message& m, const char* t) {
    EXPECT_FALSE(as<BlankScreen>(m, t).on);
  });
  // The last argument splits the six bytes into 3 pieces. Over the relay one read brings just the
  // first, so this fails unless the parser goes on reading.
  forBothTransports(hostmsg::clipboardText(4003, bytes("abcdef"), 3), kMac7625,
                    [](const Message& m, const char* t) {
                      const auto& c = as<ClipboardText>(m, t);
                      EXPECT_EQ(c.typeCode, 4003u);
                      EXPECT_EQ(c.bytes, bytes("abcdef")) << "pieces joined";
                    });
  // Backslashes and the colon are no control characters, so a Windows path passes unchanged.
  forBothTransports(hostmsg::dragFilePath("C:\\Users\\ana\\Desktop"), kMac7625,
                    [](const Message& m, const char* t) {
                      EXPECT_EQ(as<DragFilePath>(m, t).text, "C:\\Users\\ana\\Desktop");
                    });
  forBothTransports(hostmsg::webImageId("img-42"), kMac7625, [](const Message& m, const char* t) {
    EXPECT_EQ(as<WebImageId>(m, t).text, "img-42");
  });
  forBothTransports(hostmsg::pasteInitiated(), kMac7625,
                    [](const Message& m, const char* t) { as<PasteIntiated>(m, t); });
  // "cpu" without "system_details" makes the text Dynamic.
  forBothTransports(hostmsg::hostSystemInfo(R"({"cpu": {"load": 3}})"), kMac7625,
                    [](const Message& m, const char* t) {
                      EXPECT_EQ(as<HostSystemInfo>(m, t).kind, HostSystemInfo::Kind::Dynamic);
                    });
  forBothTransports(hostmsg::rootUserAnswer(0), kMac7625, [](const Message& m, const char* t) {
    EXPECT_TRUE(as<RootUserAnswer>(m, t).isRootUser);
  });
  // 2 shows that the answer is compared with 0 and not with 1.
  forBothTransports(hostmsg::rootUserAnswer(2), kMac7625, [](const Message& m, const char* t) {
    EXPECT_FALSE(as<RootUserAnswer>(m, t).isRootUser);
  });
}

TEST(IncomingMessagesTest, VideoTypesAreLeftToTheVideoSideAndOthersAreUnknown) {
  // Three bytes that neither call below may touch.
  HLVBufferSocketReader reader(Bytes{1, 2, 3});
  EXPECT_EQ(std::get<VideoFrame>(readMessageBody(reader, 63, kMac7625)).type, 63);
  EXPECT_EQ(std::get<VideoFrame>(readMessageBody(reader, 64, kMac7625)).type, 64);
  EXPECT_EQ(reader.remaining(), 3u) << "nothing of a frame is read here";
  // Several of these sit right beside a known type, such as 12 after 11, 61 before 62 and 252
  // after 251. The loop runs over int so that a failure prints a number and not a character.
  for (int type : {0, 5, 12, 21, 61, 66, 112, 130, 252, 255})
    EXPECT_TRUE(std::holds_alternative<Unknown>(
        readMessageBody(reader, static_cast<std::uint8_t>(type), kMac7625)))
        << type;
}

TEST(IncomingMessagesTest, CursorHeaderFormFollowsTheHostVersion) {
  // The parser does not look into the image, so a few bytes are enough.
  const Bytes image = {0x89, 'P', 'N', 'G'};
  // The second and third host each differ from the first in one thing, the version or the OS, so
  // both halves of the condition are tried.
  const HostContext mac768{"2", 768}, mac769{"2", 769}, windows768{"1", 768};
  // Read in the wrong byte order, 0x0102 would come out as 0x0201.
  forBothTransports(hostmsg::cursorImage(hostmsg::CursorHeader::Short16, 7, 0x0102, image), mac768,
                    [&](const Message& m, const char* t) {
                      const auto& c = as<CursorImage>(m, t);
                      EXPECT_TRUE(c.shortHeader);
                      EXPECT_EQ(c.hotSpotX, 7);
                      EXPECT_EQ(c.hotSpotY, 0x0102) << "hot spot is little-endian";
                      EXPECT_EQ(c.image, image);
                    });
  // Both hosts send the 20-byte header. Reading just 16 bytes of it would leave four on the LAN
  // stream and lose the marker.
  for (const auto& host : {mac769, windows768}) {
    forBothTransports(hostmsg::cursorImage(hostmsg::CursorHeader::Long20, 1, 2, image), host,
                      [&](const Message& m, const char* t) {
                        EXPECT_FALSE(as<CursorImage>(m, t).shortHeader);
                        EXPECT_EQ(as<CursorImage>(m, t).image, image);
                      });
  }
}

TEST(IncomingMessagesTest, ClipboardTypeCodeFollowsTheHostOsAndVersion) {
  // Each threshold is tried at its value and one below it, and a Windows host gets no code however
  // high its version.
  struct Case {
    HostContext host;
    bool code;
  } cases[] = {{{"2", 7620}, true},
               {{"2", 7619}, false},
               {{"6", 103}, true},
               {{"6", 102}, false},
               {{"1", 9999}, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(clipboardHasTypeCode(c.host), c.code) << c.host.hostOs << " " << c.host.hostVersion;
    // The message carries a code exactly when the host is expected to send one. A parser that
    // judged otherwise would misread the length, not just miss the code.
    const auto message = hostmsg::clipboardText(
        c.code ? std::optional<std::uint32_t>(4001) : std::nullopt, bytes("xy"));
    forBothTransports(message, c.host, [&](const Message& m, const char* t) {
      EXPECT_EQ(as<ClipboardText>(m, t).bytes, bytes("xy"));
      EXPECT_EQ(as<ClipboardText>(m, t).typeCode.has_value(), c.code);
    });
  }
}

// Each capped body: at its cap it is taken; one byte more and it is read and dropped, the
// next message still found; a length no host can mean is a protocol error.
TEST(IncomingMessagesTest, BodiesAboveTheirCapAreDroppedInStep) {
  // The smallest length that is refused as out of step instead of being read and dropped.
  constexpr std::uint32_t kNoHostMeans =
      static_cast<std::uint32_t>(limits::kMaxAnnouncedLength) + 1;
  // Relay messages a host would send: none larger than one relay read takes.
  const auto piecesFor = [](std::size_t n) { return n / (1u << 20) + 1; };
  struct Case {
    // Must be the parser's own name for the body, word for word, because the expected reason is
    // built from it below.
    const char* what;
    std::uint32_t cap;
    // A well-formed message whose body length field says n (and holds n bytes), and one
    // that announces n and holds nothing.
    std::function<HostMessage(std::uint32_t n)> message;
    // For chat a bare code does this job: its header carries the length and no text follows.
    std::function<HostMessage(std::uint32_t n)> announced;
    // Taken from index() of a default value, so it stays right when the variant's alternatives are
    // reordered.
    std::size_t takenIndex;  // the Message alternative at the cap
  } cases[] = {
      {"chat text", kMaxChatTextLength,
       [](std::uint32_t n) { return hostmsg::chatText(std::string(n - 1, 'c')); },
       [](std::uint32_t n) { return hostmsg::chatCode(static_cast<std::int32_t>(n)); },
       Message(Chat{}).index()},
      {"monitor text", kMaxMonitorTextLength,
       [](std::uint32_t n) { return hostmsg::monitorText(18, std::string(n, 'm')); },
       [](std::uint32_t n) { return hostmsg::monitorText(18, "", n); },
       Message(MonitorText{}).index()},
      {"copied files", kMaxCopiedPathsLength,
       [](std::uint32_t n) { return hostmsg::copiedFiles({std::string(n, 'f')}); },
       [](std::uint32_t n) { return hostmsg::copiedFiles({}, n); }, Message(CopiedFiles{}).index()},
      {"cursor image", kMaxCursorImageLength,
       [](std::uint32_t n) {
         // The long header is the right one because the table is read as host 7625.
         return hostmsg::cursorImage(hostmsg::CursorHeader::Long20, 1, 1, Bytes(n, 0x42));
       },
       [](std::uint32_t n) {
         return hostmsg::cursorImage(hostmsg::CursorHeader::Long20, 1, 1, {}, n);
       },
       Message(CursorImage{}).index()},
      {"sound data", kMaxSoundDataLength,
       [](std::uint32_t n) { return hostmsg::soundData(Bytes(n, 0x55)); },
       [](std::uint32_t n) { return hostmsg::soundData({}, n); }, Message(SoundData{}).index()},
      {"clipboard", kMaxClipboardLength,
       [&](std::uint32_t n) { return hostmsg::clipboardText(4003, Bytes(n, 'p'), piecesFor(n)); },
       [](std::uint32_t n) { return hostmsg::clipboardText(4003, {}, 1, n); },
       Message(ClipboardText{}).index()},
      {"paste path", kMaxDragPathLength,
       [](std::uint32_t n) { return hostmsg::dragFilePath(std::string(n, 'd')); },
       [](std::uint32_t n) { return hostmsg::dragFilePath("", n); },
       Message(DragFilePath{}).index()},
      {"web image id", kMaxWebImageIdLength,
       [](std::uint32_t n) { return hostmsg::webImageId(std::string(n, 'w')); },
       [](std::uint32_t n) { return hostmsg::webImageId("", n); }, Message(WebImageId{}).index()},
      {"host information", kMaxHostInfoLength,
       [](std::uint32_t n) {
         // {"cpu":"xx...x"}: 10 bytes around the padding.
         return hostmsg::hostSystemInfo("{\"cpu\":\"" + std::string(n - 10, 'x') + "\"}");
       },
       [](std::uint32_t n) { return hostmsg::hostSystemInfo("", n); },
       Message(HostSystemInfo{}).index()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A body of exactly the cap must still be taken: the cap itself is allowed.
    forBothTransports(c.message(c.cap), kMac7625, [&](const Message& m, const char* t) {
      EXPECT_EQ(m.index(), c.takenIndex) << t << " at the cap";
    });
    // One byte more. The whole reason is compared, and the marker read afterwards shows that the
    // body was consumed to its end.
    forBothTransports(c.message(c.cap + 1), kMac7625, [&](const Message& m, const char* t) {
      const auto& dropped = as<Dropped>(m, t);
      EXPECT_EQ(dropped.why, std::string(c.what) + " length " + std::to_string(c.cap + 1) +
                                 " above the cap of " + std::to_string(c.cap))
          << t;
    });
    // At the largest length a host may announce the body is still read and dropped.
    HLVBufferSocketReader cut(
        c.announced(static_cast<std::uint32_t>(limits::kMaxAnnouncedLength)).joined());
    // The length is allowed but no body follows, so dropping it fails. That is still Dropped, not
    // a protocol error.
    const Message short_ = readOne(cut, kMac7625);
    EXPECT_TRUE(std::holds_alternative<Dropped>(short_)) << "a dropped body cut short";
    // Like the case before, with no body and a length one higher, so the length alone makes the
    // difference.
    HLVBufferSocketReader beyond(c.announced(kNoHostMeans).joined());
    const Message m = readOne(beyond, kMac7625);
    EXPECT_TRUE(std::holds_alternative<ProtocolError>(m)) << m.index();
  }
  // The host information at the cap is kept as what it is.
  HLVBufferSocketReader info(
      hostmsg::hostSystemInfo("{\"cpu\":\"" + std::string(kMaxHostInfoLength - 10, 'x') + "\"}")
          .joined());
  // The table compares just the alternative, which is the same for kind None; this shows that a
  // text of the full size is also parsed.
  EXPECT_EQ(std::get<HostSystemInfo>(readOne(info, kMac7625)).kind, HostSystemInfo::Kind::Dynamic);
}

TEST(IncomingMessagesTest, FailedOrRefusedBodiesAreDroppedAndTheStreamStaysInStep) {
  // Every message here is complete, so the refusal comes from its content or from its length
  // field.
  struct Case {
    const char* what;
    HostMessage message;
  } cases[] = {
      // Read whole, then refused for what they hold.
      {"paste path with a control character", hostmsg::dragFilePath("/a\n/b")},
      {"web id not UTF-8", hostmsg::webImageId("\xc3")},
      {"copied files not UTF-8", hostmsg::copiedFiles({"/a\xff"})},
      {"cursor without image", hostmsg::cursorImage(hostmsg::CursorHeader::Long20, 0, 0, {})},
      {"clipboard of length 0", hostmsg::clipboardText(4003, {})},
      {"clipboard of negative length", hostmsg::clipboardText(4003, {}, 1, 0x80000000)},
      {"copied files of length 0", hostmsg::copiedFiles({})},
  };
  for (const auto& c : cases) {
    // Texts are refused after their bytes were read, lengths of 0 or below before any body is
    // asked for. In both cases the marker has to come next.
    forBothTransports(c.message, kMac7625, [&](const Message& m, const char* t) {
      EXPECT_TRUE(std::holds_alternative<Dropped>(m)) << c.what << " " << t << ": " << m.index();
    });
  }
  // Relay units that hold less than the part read from them.
  UnitReader relay({{17}, {0, 0, 7, 128}, {251}, {0}});
  // Type 17 wants 12 bytes in one read and gets 4. The short unit is used up by the failed read,
  // so the next readOne starts at type 251.
  EXPECT_TRUE(std::holds_alternative<Dropped>(readOne(relay, kMac7625)));
  EXPECT_TRUE(std::holds_alternative<RootUserAnswer>(readOne(relay, kMac7625)));
  // A LAN stream that ends inside a body.
  HLVBufferSocketReader cut(Bytes{11, 0, 0, 0, 0, 0, 0, 0, 9, 'a', 'b'});
  // The header announces 9 bytes and 2 are there.
  EXPECT_TRUE(std::holds_alternative<Dropped>(readOne(cut, kMac7625)));
  // A chat header that cannot be read counts as the host closing the chat.
  HLVBufferSocketReader closed(Bytes{11, 0, 0});
  // Two of the eight header bytes exist. The result is a Chat of length 0 and not Dropped, so the
  // caller sees a closed chat.
  EXPECT_EQ(std::get<Chat>(readOne(closed, kMac7625)).length, 0);
  // Session alive that cannot be read.
  HLVBufferSocketReader alive(Bytes{60, 0});
  // One of its two bytes is missing, and the alternative is still SessionAlive.
  EXPECT_FALSE(std::get<SessionAlive>(readOne(alive, kMac7625)).received);
}

// A host text that is not all UTF-8 is shown, each ill-formed part replaced; the text ends
// at its terminator or at a zero byte.
TEST(IncomingMessagesTest, ChatTextsThatAreNotUtf8ShowReplacementCharacters) {
  // The replacement character U+FFFD in UTF-8.
  const std::string r = "\xEF\xBF\xBD";
  // The number of replacements follows the ill-formed parts, not the characters meant. A good
  // start cut short is one part, so E2 82 gives one; in ED A0 80 no two bytes can begin a
  // character together, so each byte gives its own.
  const struct Case {
    const char* what;
    // The case "a\x80" "b" is written as two literals because b is a hex digit and would otherwise
    // join the escape.
    std::string bytes;
    std::string shown;
  } cases[] = {
      {"plain", "hi there", "hi there"},
      {"two-byte and four-byte characters", "caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"a stray continuation byte", "a\x80" "b", "a" + r + "b"},
      {"bytes never in UTF-8", "\xff\xfe", r + r},
      {"a Latin-1 text", "na\xEFve", "na" + r + "ve"},
      {"a character cut short before the end", "ok\xE2\x82", "ok" + r},
      {"an overlong slash", "\xC0\xAF", r + r},
      {"a surrogate half", "\xED\xA0\x80", r + r + r},
      {"above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
      {"a zero byte ends the text", std::string("ab\0\xff", 4), "ab"},
  };
  for (const auto& c : cases) {
    forBothTransports(hostmsg::chatText(c.bytes), kMac7625, [&](const Message& m, const char* t) {
      const auto& chat = as<Chat>(m, t);
      EXPECT_EQ(chat.text, c.shown) << c.what << " " << t;
      // The length counts the bytes sent and the terminator, not the text shown: the case with a
      // zero byte has 4 + 1 = 5 and shows "ab".
      EXPECT_EQ(chat.length, static_cast<std::int32_t>(c.bytes.size() + 1)) << c.what;
    });
  }
}

TEST(IncomingMessagesTest, HostInformationIsStaticChangingOrNothing) {
  // The second case has both keys and must be Static, which fixes the order of the two lookups.
  // The array holding "cpu" is refused because the outermost value has to be an object.
  struct Case {
    std::string json;
    HostSystemInfo::Kind kind;
  } cases[] = {
      {R"({"system_details": {"os": "x"}})", HostSystemInfo::Kind::Static},
      {R"({"system_details": 1, "cpu": 2})", HostSystemInfo::Kind::Static},
      {R"({"cpu": [1, 2]})", HostSystemInfo::Kind::Dynamic},
      {R"({"memory": 1})", HostSystemInfo::Kind::None},
      {R"(["cpu"])", HostSystemInfo::Kind::None},
      {"{\"cpu\": \"\xff\"}", HostSystemInfo::Kind::None},
      {"not json", HostSystemInfo::Kind::None},
      {std::string(100, '[') + std::string(100, ']'), HostSystemInfo::Kind::None},
      {R"({"cpu": )" + std::string(200, '[') + std::string(200, ']') + "}",
       HostSystemInfo::Kind::None},
  };
  // The last case is a well-formed object with a "cpu" key, so the depth limit alone makes it
  // None: its 200 nested arrays pass the limit of 64.
  for (const auto& c : cases) {
    const auto info = classifyHostSystemInfo(c.json);
    EXPECT_EQ(info.kind, c.kind) << c.json;
    // A recognised text comes back byte for byte; otherwise json stays empty, so nothing refused
    // is handed on.
    EXPECT_EQ(info.json, c.kind == HostSystemInfo::Kind::None ? "" : c.json);
  }
}

TEST(IncomingMessagesTest, MonitorTextsAreBoundedBeforeUse) {
  // Builds what a read message would hold, without a reader. The result of splitFields is used
  // unchecked, so texts passed in must stay within the field limit.
  auto text = [](const std::string& s) {
    MonitorText m;
    m.text = s;
    m.fields = *splitFields(s);
    return m;
  };
  // The size here has a third number, 3, which is accepted and does not appear in the layout.
  const auto ok = parseMonitorSwitch(text("2||1||1920*1080*3||1920*1080,1280*720"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->numberOfMonitors, 2);
  EXPECT_EQ(ok->currentMonitor, 1);
  EXPECT_EQ(ok->width, 1920u);
  EXPECT_EQ(ok->height, 1080u);
  EXPECT_EQ(ok->resolutions, "1920*1080,1280*720");
  // Three fields are enough; the resolutions then stay empty.
  EXPECT_TRUE(parseMonitorSwitch(text("1||0||800*600")));  // no resolution list
  // Each text breaks one rule: too few fields, a count or an index outside 0 to 64, a size of 0, a
  // missing height, or a size above 32768.
  for (const char* bad : {"2||1", "", "65||1||800*600||", "2||65||800*600", "-1||1||800*600",
                          "2||1||0*600", "2||1||800", "2||1||40000*600", "2||1||800*99999"}) {
    EXPECT_FALSE(parseMonitorSwitch(text(bad))) << bad;
  }
  // Just the first field counts for this type, so whatever follows it is ignored.
  EXPECT_EQ(parseMonitorCount(text("3||whatever")), 3);
  EXPECT_EQ(parseMonitorCount(text("1")), 1);
  // An empty text still splits into one field, which is empty and refused as such.
  EXPECT_FALSE(parseMonitorCount(text("")));
  EXPECT_FALSE(parseMonitorCount(text("99||1")));

  // 4096 times "x||" makes 4096 fields and one empty field behind the last separator, 4097 in all.
  std::string many;
  for (std::size_t i = 0; i < kMaxScreenFields; ++i)
    many += "x||";
  EXPECT_FALSE(splitFields(many)) << "one field more than the limit";
  // Without the last "||" the empty field is gone and the count is exactly the limit.
  many.resize(many.size() - 2);
  ASSERT_TRUE(splitFields(many));
  EXPECT_EQ(splitFields(many)->size(), kMaxScreenFields);
}

TEST(IncomingMessagesTest, FramesNoPathTakesAreReadWholeAndDropped) {
  // The bytes are never decoded here, so just their number matters.
  const Bytes unit = {0, 0, 1, 0x65, 0x88, 0x84};
  const hostmsg::FrameForm forms[] = {hostmsg::FrameForm::Type63, hostmsg::FrameForm::Type64,
                                      hostmsg::FrameForm::Legacy};
  for (const auto form : forms) {
    hostmsg::FrameOverrides pieces;
    // The body comes in three relay units, so dropping it has to go on across messages.
    pieces.bodyPieces = 3;
    HostMessage frame = hostmsg::videoFrame(form, {{unit, 5}, {unit, 6}}, pieces);
    HostMessage marker = hostmsg::rootUserAnswer(0);
    // Leaves out the first unit, the type byte, which the drop functions expect to have been read
    // already.
    std::vector<Bytes> units(frame.units.begin() + 1, frame.units.end());
    units.insert(units.end(), marker.units.begin(), marker.units.end());
    UnitReader relay(units);
    const bool legacy = form == hostmsg::FrameForm::Legacy;
    // Still needed, because the type decides the byte order of the length in the 48-byte form.
    const std::uint8_t type = frame.units[0][0];
    EXPECT_EQ(legacy ? dropLegacyVideoFrame(relay) : dropVideoFrame(relay, type), FrameRead::Ok);
    EXPECT_TRUE(std::holds_alternative<RootUserAnswer>(readOne(relay, kMac7625)));

    const Bytes whole = frame.joined();
    // In the joined form the type byte is the first byte, not a unit, and is left out the same
    // way.
    Bytes stream(whole.begin() + 1, whole.end());
    const Bytes tail = marker.joined();
    stream.insert(stream.end(), tail.begin(), tail.end());
    HLVBufferSocketReader lan(stream);
    EXPECT_EQ(legacy ? dropLegacyVideoFrame(lan) : dropVideoFrame(lan, type), FrameRead::Ok);
    EXPECT_TRUE(std::holds_alternative<RootUserAnswer>(readOne(lan, kMac7625)));
  }
  // A packet count no decoder takes, or a body above the frame limit: the frame goes whole
  // all the same.
  const auto inStep = [&](HostMessage frame, bool legacy) {
    Bytes stream = frame.joined();
    const Bytes tail = hostmsg::rootUserAnswer(0).joined();
    stream.insert(stream.end(), tail.begin(), tail.end());
    HLVBufferSocketReader lan(stream);
    std::uint8_t type = 0;
    // Takes the type byte off the stream first, as the drop functions require.
    lan.readExact(&type, 1, false);
    EXPECT_EQ(legacy ? dropLegacyVideoFrame(lan) : dropVideoFrame(lan, type), FrameRead::Ok);
    EXPECT_TRUE(std::holds_alternative<RootUserAnswer>(readOne(lan, kMac7625)));
  };
  hostmsg::FrameOverrides tooMany;
  // The drop functions do not look at the packet count, so an odd one must not change how much is
  // read.
  tooMany.packetCount = 11;
  inStep(hostmsg::videoFrame(hostmsg::FrameForm::Type64, {{unit, 0}}, tooMany), false);
  // One byte above the frame limit but within the largest announced length, so it is read through
  // and the result is Ok.
  const Bytes large(limits::kMaxFrameBodyLength + 1, 0x21);
  inStep(hostmsg::videoFrame(hostmsg::FrameForm::Type63, {{large, 0}}), false);
  inStep(hostmsg::videoFrame(hostmsg::FrameForm::Legacy, {{large, 0}}), true);
  // A length no host can mean.
  hostmsg::FrameOverrides huge;
  // Changes the length field and not the body, so the error must come from the announced number.
  huge.bodyLength = static_cast<std::uint32_t>(limits::kMaxAnnouncedLength) + 1;
  std::uint8_t type = 0;
  HLVBufferSocketReader big(
      hostmsg::videoFrame(hostmsg::FrameForm::Legacy, {{unit, 0}}, huge).joined());
  big.readExact(&type, 1, false);
  EXPECT_EQ(dropLegacyVideoFrame(big), FrameRead::ProtocolError);
  HLVBufferSocketReader big64(
      hostmsg::videoFrame(hostmsg::FrameForm::Type64, {{unit, 0}}, huge).joined());
  big64.readExact(&type, 1, false);
  EXPECT_EQ(dropVideoFrame(big64, type), FrameRead::ProtocolError);
  // Four bytes cannot fill the 48-byte header. No length was seen, so the result is Dropped and
  // not ProtocolError.
  HLVBufferSocketReader cut(Bytes{1, 0, 0, 0});
  EXPECT_EQ(dropVideoFrame(cut, 64), FrameRead::Dropped);
}

TEST(IncomingMessagesTest, PasteboardDataFollowsTheHostOs) {
  // Header lines before the tag, as the Linux case must cut them off and the others must keep
  // them.
  const Bytes html = bytes("Version:0.9\r\nStartHTML:1\r\n<html><b>x</b></html>");
  // Hosts that send a type code send the data compressed, so one payload serves all the coded
  // cases.
  const auto gz = compressedData(html);
  ASSERT_TRUE(gz);

  const auto linuxHtml = buildPasteboardData({4001, *gz}, "6");
  ASSERT_TRUE(linuxHtml);
  EXPECT_EQ(linuxHtml->type, 4001u);
  EXPECT_EQ(linuxHtml->data, bytes("<html><b>x</b></html>"));
  // The same payload under the plain text code: nothing may be cut although it contains the tag.
  const auto linuxText = buildPasteboardData({4003, *gz}, "6");
  ASSERT_TRUE(linuxText);
  EXPECT_EQ(linuxText->data, html) << "only HTML loses its header";

  // 4000 is not one of the codes this function treats specially; on a Mac host the code is passed
  // on unchanged.
  const auto macCoded = buildPasteboardData({4000, *gz}, "2");
  ASSERT_TRUE(macCoded);
  EXPECT_EQ(macCoded->type, 4000u);
  EXPECT_EQ(macCoded->data, html);
  // With no code the bytes are not inflated, and the type is set to 4003.
  const auto macPlain = buildPasteboardData({std::nullopt, bytes("plain")}, "2");
  ASSERT_TRUE(macPlain);
  EXPECT_EQ(macPlain->type, 4003u);
  EXPECT_EQ(macPlain->data, bytes("plain"));

  Bytes cText = bytes("win text");
  // A terminator and one more byte, to show that the text ends at the zero.
  cText.push_back(0);
  cText.push_back('z');
  const auto windows = buildPasteboardData({std::nullopt, cText}, "1");
  ASSERT_TRUE(windows);
  EXPECT_EQ(windows->type, 4003u);
  EXPECT_EQ(windows->data, bytes("win text"));
  // The byte E9 is above 0x7F, so the whole text is refused instead of being cut or replaced.
  EXPECT_FALSE(buildPasteboardData({std::nullopt, bytes("caf\xe9")}, "1")) << "not ASCII";
  // Both OS paths that inflate must give nothing when the payload cannot be inflated.
  EXPECT_FALSE(buildPasteboardData({4003, bytes("not gzip at all")}, "2")) << "corrupt";
  EXPECT_FALSE(buildPasteboardData({4003, bytes("not gzip at all")}, "6")) << "corrupt";
}

TEST(IncomingMessagesTest, HostPathTextsMustBeOneLineOfUtf8) {
  EXPECT_TRUE(isAcceptableHostPathText("/Users/ana/Desktop"));
  // Bytes from 0x80 up must not be taken for control characters where char is signed.
  EXPECT_TRUE(isAcceptableHostPathText("C:\\Users\\Ana\\Bureau \xc3\xa9t\xc3\xa9"));
  // The check is about the characters a text holds, so an empty one passes; it does not say that
  // there is a path.
  EXPECT_TRUE(isAcceptableHostPathText(""));
  // The explicit length keeps the zero byte and the b in the string; a plain literal would end at
  // "/a".
  EXPECT_FALSE(isAcceptableHostPathText(std::string("/a\0b", 4)));
  EXPECT_FALSE(isAcceptableHostPathText("/a\r"));
  // 0x7F is the one control character above 0x1F that the check looks for.
  EXPECT_FALSE(isAcceptableHostPathText("/a\x7f"));
  EXPECT_FALSE(isAcceptableHostPathText("/a\xc0\xaf"));  // overlong "/"
}

}  // namespace
}  // namespace session::incoming
