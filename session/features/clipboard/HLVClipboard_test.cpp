// The clipboard exchange: the conversions of payloads, the choice of what a copy sends to
// each kind of host, host content written into the pasteboard, and the watch driven on the
// virtual clock against the real send queue, whose bytes land on a link in memory.
#include <QApplication>
#include <QImage>
#include <QPushButton>

#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <latch>

#include "platform/notify/LocalCenter.h"
#include "platform/ui/Banner.h"
#include "session/engine/connection/HLVBufferSocketReader.h"
#include "session/engine/launch/HLVVAppDelegateTestSupport.h"
#include "session/engine/protocol/HLVDataCompression.h"
#include "session/engine/util/HLVHelper.h"
#include "session/features/HLVSessionCommands.h"
#include "session/features/clipboard/ClipboardTestSupport.h"
#include "session/features/clipboard/HLVClipboardConversions.h"
#include "session/features/clipboard/HLVClipboardExchange.h"
#include "tests/support/FifoWatch.h"

namespace session::test {
namespace {

using namespace session::clipboard;
using platform::ui::MemoryPasteboard;
using platform::ui::Pasteboard;

using session::clipboard::test::bytes;
using session::clipboard::test::decodeImage;
using session::clipboard::test::encodeImage;
using session::clipboard::test::noise;
using session::clipboard::test::text;

std::uint32_t le32(const Bytes& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t(b[at + 3]) << 24);
}

// ---------------------------------------------------------------------------------------
// Conversions

TEST(ClipboardConversions, ImageSizesAreCappedAt1200OnTheLongerSide) {
  struct Case {
    ImageSize in, out;
  };
  for (const Case c : {Case{{1200, 800}, {1200, 800}}, Case{{2400, 1200}, {1200, 600}},
                       Case{{1000, 3000}, {400, 1200}}, Case{{1500, 1500}, {1200, 1200}},
                       Case{{1201, 10}, {1200, 10.0 * 1200 / 1201}}, Case{{5, 5}, {5, 5}}}) {
    EXPECT_EQ(supportedImageSizeForSourceSize(c.in), c.out) << c.in.width << "x" << c.in.height;
  }
}

TEST(ClipboardConversions, JpegQualityFallsByATenthDownToItsFloor) {
  struct Case {
    float floor;
    std::size_t fitsAtTry;  // the encoding that fits (0: none does)
    std::vector<float> factors;
  };
  const std::vector<Case> cases = {
      {0.4f, 0, {0.7f, 0.63f, 0.567f, 0.5103f, 0.45927f, 0.413343f, 0.3720087f}},
      {0.6f, 0, {0.7f, 0.63f, 0.567f}},
      {0.4f, 1, {0.7f}},
      {0.4f, 3, {0.7f, 0.63f, 0.567f}},
  };
  for (const Case& c : cases) {
    std::vector<float> tried;
    std::size_t calls = 0;
    const Bytes out = encodeUnderLimit(
        [&](float f) {
          ++calls;
          // Fits from the given try on; before, it is longer than the limit.
          const bool fits = c.fitsAtTry != 0 && calls >= c.fitsAtTry;
          Bytes b(fits ? 10 : 2000, 0);
          b[0] = static_cast<std::uint8_t>(f * 100);
          return b;
        },
        0.7f, c.floor, 1000, &tried);
    ASSERT_EQ(tried.size(), c.factors.size()) << c.floor << "/" << c.fitsAtTry;
    for (std::size_t i = 0; i < tried.size(); ++i)
      EXPECT_NEAR(tried[i], c.factors[i], 1e-5);
    // Never refused: the last encoding comes back, fitting or not.
    EXPECT_EQ(out[0], static_cast<std::uint8_t>(tried.back() * 100));
  }
}

TEST(ClipboardConversions, AShrunkImageGoesAsTiffBelow150001BytesElseAsJpeg) {
  // The redrawn image's TIFF decides. Qt writes an opaque image as 204 bytes of header and
  // tags, three bytes a pixel and an even length: 228 x 219 makes 150000 bytes, 299 x 167
  // the next size such a TIFF can have, 150004.
  struct Case {
    int width, height;
    std::size_t tiffSize;
    bool asTiff;
  };
  for (const Case c : {Case{228, 219, 150000, true}, Case{299, 167, 150004, false}}) {
    const QImage image = noise(c.width, c.height, 1);
    const Bytes tiff = encodeImage(image, "tiff");
    ASSERT_EQ(tiff.size(), c.tiffSize);
    const auto payload = convertTIFFDatatoJPGData(encodeImage(image, "png"));
    ASSERT_TRUE(payload);
    if (c.asTiff) {
      EXPECT_EQ(*payload, tiff);
    } else {
      ASSERT_GE(payload->size(), 2u);
      EXPECT_EQ((*payload)[0], 0xFF);
      EXPECT_EQ((*payload)[1], 0xD8);
      EXPECT_LE(payload->size(), kJpegSendLimit);
    }
    EXPECT_EQ(decodeImage(*payload).size(), QSize(c.width, c.height));
  }
}

TEST(ClipboardConversions, LargeImagesAreShrunkAndSqueezedUnderTheByteLimits) {
  // Noise at 1200 x 1200 stays above 1 MB as JPEG at 0.9: shrunk by 0.75 and squeezed
  // under 0.9 MB.
  const auto payload = convertTIFFDatatoJPGData(encodeImage(noise(1200, 1200, 3), "png"));
  ASSERT_TRUE(payload);
  EXPECT_EQ(decodeImage(*payload).size(), QSize(900, 900));
  EXPECT_LE(payload->size(), std::size_t(0.9 * 1024 * 1024));

  // A smooth picture fits at the first JPEG and keeps the capped size.
  QImage smooth(2400, 1200, QImage::Format_RGB32);
  for (int y = 0; y < smooth.height(); ++y)
    for (int x = 0; x < smooth.width(); ++x)
      smooth.setPixel(x, y, qRgb(x % 256, y % 256, 128));
  const auto smoothPayload = convertTIFFDatatoJPGData(encodeImage(smooth, "png"));
  ASSERT_TRUE(smoothPayload);
  EXPECT_EQ((*smoothPayload)[0], 0xFF);
  EXPECT_EQ(decodeImage(*smoothPayload).size(), QSize(1200, 600));
}

TEST(ClipboardConversions, BytesThatAreNoImageGiveNothing) {
  for (const Bytes& junk : {Bytes(), bytes("not an image"), Bytes(1000, 0xFF)})
    EXPECT_FALSE(convertTIFFDatatoJPGData(junk));
  // A header that claims more pixels than the allocation limit allows is not decoded.
  Bytes png = encodeImage(noise(4, 4, 4), "png");
  // IHDR width and height at bytes 16..23 (big-endian): 60000 x 60000, with the chunk's
  // check sum made right, so that only the limit stands in the way.
  for (int i : {16, 20}) {
    png[i] = 0;
    png[i + 1] = 0;
    png[i + 2] = 0xEA;
    png[i + 3] = 0x60;
  }
  const uLong crc = crc32(0, png.data() + 12, 17);
  for (int i = 0; i < 4; ++i)
    png[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
  EXPECT_FALSE(convertTIFFDatatoJPGData(png));
  EXPECT_FALSE(pasteboardItemForHostData(png, 4005));
}

TEST(ClipboardConversions, RtfAndHtmlRepairs) {
  EXPECT_EQ(text(correctedRTFData(bytes("{\\rtf1 a}"))), "{\\rtf1 a}");
  EXPECT_EQ(text(correctedRTFData(bytes("{\\rtf1 a"))), "{\\rtf1 a}");
  EXPECT_EQ(text(correctedRTFData(bytes("{\\rtf1 a}\n"))), "{\\rtf1 a}\n}");
  EXPECT_EQ(text(correctedRTFData(Bytes())), "}");
  EXPECT_EQ(text(cleanHTMLTagsForWindows(bytes("Version:0.9\nStartHTML:1\n<html><b>x</b></html>"))),
            "<html><b>x</b></html>");
  EXPECT_EQ(text(cleanHTMLTagsForWindows(bytes("<p>no start</p>"))), "<p>no start</p>");
}

TEST(ClipboardConversions, RtfTextLeavesOutDestinationsAndDecodesCharacters) {
  struct Case {
    const char* rtf;
    const char* text;
  };
  const Case cases[] = {
      {"{\\rtf1\\ansi{\\fonttbl\\f0\\fswiss Helvetica;}{\\colortbl;\\red255\\green0\\blue0;}"
       "\\f0\\pard Hello \\b world\\b0\\par Second line\\par}",
       "Hello world\nSecond line"},
      {"{\\rtf1 caf\\'e9 \\'80 na\\u239?ve \\uc2\\u8364 xy!}",
       "caf\xC3\xA9 \xE2\x82\xAC na\xC3\xAFve \xE2\x82\xAC!"},
      {"{\\rtf1 a{\\*\\generator Writer;}b{\\pict\\pngblip 89504e47}c}", "abc"},
      {"{\\rtf1 tab\\tab x\\line y \\{braces\\} back\\\\slash}", "tab\tx\ny {braces} back\\slash"},
      {"{\\rtf1 {\\field{\\*\\fldinst HYPERLINK \"http://x\"}{\\fldrslt link}}}", "link"},
      {"{\\rtf1 \\bin4 {}{}after}", "after"},
      {"{\\rtf1 unclosed {group", "unclosed group"},
      {"}}}{\\rtf1 x}}}", "x"},
      {"\\", ""},
      {"{\\rtf1 \\'", ""},
      {"{\\rtf1 \\u-4064?}", "\xEF\x80\xA0"},
      {"{\\rtf1 \\u55357?}", "\xEF\xBF\xBD"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(rtfPlainText(bytes(c.rtf)), c.text) << c.rtf;
  // Bounded: deep nesting and long input give text, capped.
  std::string deep(100000, '{');
  deep += "deep";
  EXPECT_EQ(rtfPlainText(bytes(deep)), "deep");
  EXPECT_EQ(rtfPlainText(bytes(std::string(5000, 'x')), 100).size(), 100u);
  // The cap never cuts a character in two.
  EXPECT_EQ(rtfPlainText(bytes("{\\rtf1 \\'e9\\'e9}"), 3), "\xC3\xA9");
  // The RTF inside a flat RTFD.
  Bytes rtfd = bytes("rtfd\x03\x00\x00\x00TXT.rtf");
  for (char c : std::string("{\\rtf1 inside}"))
    rtfd.push_back(static_cast<std::uint8_t>(c));
  EXPECT_EQ(rtfdPlainText(rtfd), "inside");
  EXPECT_EQ(rtfdPlainText(bytes("rtfd without a document")), "");
}

TEST(ClipboardConversions, HtmlTextIsWhatABrowserWouldCopy) {
  EXPECT_EQ(htmlPlainText(bytes("<html><body><p>One &amp; <b>two</b></p><p>three</p></body>"
                                "</html>")),
            "One & two\nthree");
  EXPECT_EQ(htmlPlainText(bytes("<script>x</script>")), "");
}

// Host HTML that names a local file: the text comes out, and nothing opened the file.
TEST(ClipboardConversions, HtmlNamingALocalFileFetchesNothing) {
  struct Case {
    const char* what;
    std::string html;
  };
  halvane::test::FifoWatch pipe;
  ASSERT_TRUE(pipe.made());
  const std::string at = pipe.path();
  const Case cases[] = {
      {"style sheet link", "<html><head><link rel=\"stylesheet\" type=\"text/css\" href=\"" +
                               at + "\"></head><body>one</body></html>"},
      {"file URL link", "<html><head><link type=\"text/css\" href=\"file://" + at +
                            "\"></head><body><p>one</p></body></html>"},
      {"import", "<style>@import url(" + at + ");</style><p>one</p>"},
      {"import of a file URL", "<html><head><style>@import \"file://" + at +
                                   "\";</style></head><body><p>one</p></body></html>"},
      {"image", "<p>one<img src=\"" + at + "\"></p>"},
      {"background", "<body background=\"" + at + "\"><p>one</p></body>"},
      {"table background", "<table background=\"" + at + "\"><tr><td>one</td></tr></table>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NE(htmlPlainText(bytes(c.html)).find("one"), std::string::npos);
    const auto item = pasteboardItemForHostData(bytes(c.html), kHtmlCode);
    ASSERT_TRUE(item);
    EXPECT_NE(text(item->at("text/plain")).find("one"), std::string::npos);
    EXPECT_FALSE(pipe.opened()) << "the named pipe was opened for reading";
  }
}

// gzip both ways against Python's own gzip module.
std::string runPython(const std::string& script, const std::string& in, const std::string& out) {
  const std::string command = "/usr/bin/python3 -c '" + script + "' " + in + " " + out;
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream file(out, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

TEST(ClipboardConversions, GzipAgreesWithPythonBothWays) {
  halvane::test::TempDir dir;
  std::string original;
  for (int i = 0; i < 40000; ++i)
    original += "line " + std::to_string(i * 7919 % 1000) + " \xC3\xA9t\xC3\xA9\n";
  { std::ofstream(dir.path() + "/plain", std::ios::binary) << original; }
  // Ours to Python.
  const auto gz = compressedData(bytes(original));
  ASSERT_TRUE(gz);
  {
    std::ofstream(dir.path() + "/ours.gz", std::ios::binary)
        .write(reinterpret_cast<const char*>(gz->data()), static_cast<std::streamsize>(gz->size()));
  }
  const std::string fromOurs = runPython(
      "import gzip,sys; "
      "open(sys.argv[2],\"wb\").write(gzip.decompress(open(sys.argv[1],\"rb\").read()))",
      dir.path() + "/ours.gz", dir.path() + "/ours.out");
  EXPECT_EQ(fromOurs, original);
  // Python's to ours, at every level it offers.
  for (int level : {1, 6, 9}) {
    const std::string theirs = runPython(
        "import gzip,sys; "
        "open(sys.argv[2],\"wb\").write(gzip.compress(open(sys.argv[1],\"rb\").read(), " +
            std::to_string(level) + "))",
        dir.path() + "/plain", dir.path() + "/theirs.gz");
    const auto inflated = uncompressedData(bytes(theirs), original.size());
    ASSERT_TRUE(inflated) << level;
    EXPECT_EQ(text(*inflated), original);
    // Cut anywhere, their stream gives nothing.
    EXPECT_FALSE(uncompressedData(Bytes(theirs.begin(), theirs.end() - 3), original.size()));
  }
}

// ---------------------------------------------------------------------------------------
// What a copy sends, what host content becomes

TEST(ClipboardChoice, TypedHostsByOsAndVersion) {
  struct Case {
    const char* os;
    std::int64_t version;
    bool typed;
  };
  for (const Case c : {Case{"2", 7620, true}, Case{"2", 7619, false}, Case{"6", 103, true},
                       Case{"6", 102, false}, Case{"6", 7700, true}, Case{"1", 7700, false}})
    EXPECT_EQ(hasTypedClipboard(c.os, c.version), c.typed) << c.os << " " << c.version;
}

TEST(ClipboardChoice, TheFirstOfImageHtmlRtfTextByHost) {
  struct Case {
    std::vector<std::string> types;
    const char* os;
    std::optional<TypedChoice> choice;
  };
  const std::vector<Case> cases = {
      {{"text/plain"}, "2", TypedChoice{4003, "text/plain"}},
      {{"text/html", "text/plain"}, "2", TypedChoice{4001, "text/html"}},
      {{"text/rtf", "text/plain"}, "2", TypedChoice{4000, "text/rtf"}},
      {{"text/html", "text/rtf", "image/png"}, "2", TypedChoice{4005, "image/png"}},
      {{"image/png", "image/tiff"}, "2", TypedChoice{4005, "image/tiff"}},
      {{"text/html", "text/plain"}, "6", TypedChoice{4003, "text/plain"}},
      {{"image/png"}, "6", std::nullopt},
      {{"application/x-other"}, "2", std::nullopt},
      {{}, "2", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(chooseTypedContent(c.types, c.os), c.choice) << c.types.size() << " " << c.os;
}

TEST(ClipboardChoice, HostContentBecomesOneItemWithItsDerivedText) {
  const std::string rtf = "{\\rtf1 Rich \\b text}";
  struct Case {
    std::uint32_t code;
    Bytes data;
    std::map<std::string, std::string> expected;  // type -> bytes ("*": present)
  };
  const std::vector<Case> cases = {
      {4003, bytes("plain \xC3\xA9"), {{"text/plain", "plain \xC3\xA9"}}},
      {4000, bytes("{\\rtf1 Rich \\b text"), {{"text/rtf", rtf}, {"text/plain", "Rich text"}}},
      {4001,
       bytes("<html><i>it</i></html>"),
       {{"text/html", "<html><i>it</i></html>"}, {"text/plain", "it"}}},
      {4002,
       bytes("rtfd....{\\rtf1 kept}"),
       {{platform::ui::kRtfdType, "rtfd....{\\rtf1 kept}"}, {"text/plain", "kept"}}},
  };
  for (const Case& c : cases) {
    const auto item = pasteboardItemForHostData(c.data, c.code);
    ASSERT_TRUE(item) << c.code;
    ASSERT_EQ(item->size(), c.expected.size()) << c.code;
    for (const auto& [type, value] : c.expected)
      EXPECT_EQ(text(item->at(type)), value) << c.code << " " << type;
  }
  // An image: its bytes and a PNG for the programs that paste.
  const Bytes tiff = encodeImage(noise(30, 20, 5), "tiff");
  const auto image = pasteboardItemForHostData(tiff, 4005);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->at("image/tiff"), tiff);
  EXPECT_EQ(decodeImage(image->at("image/png")).size(), QSize(30, 20));
  // Refused: no data, unknown codes, an image that cannot be decoded.
  EXPECT_FALSE(pasteboardItemForHostData(Bytes(), 4003));
  for (std::uint32_t code : {0u, 4004u, 4006u, 0xFFFFFFFFu})
    EXPECT_FALSE(pasteboardItemForHostData(bytes("x"), code)) << code;
  EXPECT_FALSE(pasteboardItemForHostData(bytes("no image"), 4005));
}

TEST(ClipboardChoice, NoDerivedTextAbove5999998Bytes) {
  for (const std::size_t size : {std::size_t{5999998}, std::size_t{5999999}}) {
    std::string html = "<html><p>";
    html.resize(size - 4, 'a');
    html += "</p>";
    const auto item = pasteboardItemForHostData(bytes(html), 4001);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->count("text/plain"), size <= 5999998 ? 1u : 0u) << size;
    EXPECT_EQ(item->at("text/html").size(), size);
  }
}

TEST(ClipboardChoice, LargeHtmlGetsItsTextInOnePass) {
  struct Case {
    const char* name;
    std::string html;
    std::string text;
  };
  const Case cases[] = {
      {"paragraphs and breaks", "<html><body><p>one</p><p>two<br>three</p></body></html>",
       "one\ntwo\nthree"},
      {"white space collapses", "  a \n\t b  <b> c </b>  ", "a b c"},
      {"a head without its end tag", "<html><head><meta charset=utf-8><title>T</title><body>body",
       "body"},
      {"script, style and title left out",
       "<head><title>T</title><style>p{x:1}</style></head><script>if (a<b) x='</p>';</script>"
       "<SCRIPT type=x>no</SCRIPT >kept",
       "kept"},
      {"comments and doctype", "<!DOCTYPE html><!-- <p>no</p> -->yes<!-- open", "yes"},
      {"quoted '>' inside a tag", "<a title=\"x > y\" href='>'>link</a>", "link"},
      {"references", "&lt;&amp;&gt; &quot;&#65;&#x42;&#X43;&nbsp;&eacute; &#0; &#xD800; &#1114112;",
       "<&> \"ABC\xC2\xA0&eacute; &#0; &#xD800; &#1114112;"},
      {"a '<' that opens no tag", "1 < 2 <3", "1 < 2 <3"},
      {"unclosed tag and script", "text<p class=\"x", "text"},
      {"table cells", "<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>",
       "a b\nc"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(htmlTextBounded(bytes(c.html)), c.text) << c.name;
  // Capped, never in the middle of a character.
  EXPECT_EQ(htmlTextBounded(bytes("<p>abc\xC3\xA9</p>"), 4), "abc");
  EXPECT_EQ(htmlTextBounded(bytes(std::string(1000, 'x')), 10), std::string(10, 'x'));
}

TEST(ClipboardChoice, HostHtmlAboveTheLargeSizeIsStrippedNotParsed) {
  // Just above the size, with markup a document parse would lay out as a table.
  std::string html = "<html><style>p{}</style><table><tr><td>cell</td></tr></table><p>";
  const std::string line = "word &amp; <i>word</i> ";
  while (html.size() <= kLargeHtml)
    html += line;
  html += "</p></html>";
  const auto item = hostPasteboardItem(bytes(html), kHtmlCode);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->at("text/html"), bytes(html));
  const std::string plain = text(item->at("text/plain"));
  EXPECT_TRUE(plain.starts_with("cell\nword & word word & word")) << plain.substr(0, 80);
  EXPECT_EQ(plain.find('<'), std::string::npos);
  // Small HTML keeps the document's text; above the derived-text limit there is none.
  EXPECT_EQ(text(hostPasteboardItem(bytes("<p>small</p>"), kHtmlCode)->at("text/plain")), "small");
  std::string huge = "<p>";
  huge.resize(kMaxDerivedTextSource + 1, 'a');
  EXPECT_EQ(hostPasteboardItem(bytes(huge), kHtmlCode)->count("text/plain"), 0u);
}

// ---------------------------------------------------------------------------------------
// The exchange in the session

struct HostKind {
  const char* os;
  const char* version;
  const char* osVersion = "10.0";
};

class ExchangeTest : public DelegateTest {
 protected:
  void SetUp() override {
    DelegateTest::SetUp();
    platform::ui::Banner::setShared(banner);
    HLVHelper::resetForTests();
  }
  void TearDown() override {
    HLVMessageQueue::sharedHLVMessageQueue().waitUntilAllOperationsAreFinished();
    for (auto& c : others)
      c.reset();
    DelegateTest::TearDown();
    commands.reset();
    platform::ui::Banner::setShared(nullptr);
  }

  void start(HostKind host) {
    delegate = std::make_unique<HLVVAppDelegate>(encode(record()));
    delegate->setConnectionManagerFactory([] { return std::make_unique<RecordingManager>(); });
    commands = std::make_shared<HLVSessionCommands>(*delegate);
    HLVFeatureServices::setShared(commands);
    delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(clock->waitForSleepers(1, 60000));
    clock->advance(std::chrono::seconds(1));
    delegate->joinStartThread();
    link = std::make_shared<HLVBufferSocketReader>(Bytes{});
    delegate->connectionManager()->setReadNWriter(link);
    setHost(host);
    auto prefs = HLVUserPrefManager::sharedHLVUserPrefManager().hostPref();
    prefs.setUserType("Admin");
    prefs.setIsFTAllowed("true");
    exchange().startWatch();
  }

  void setHost(HostKind host) {
    state().setOsOfHost(host.os);
    state().setVersionOfHost(host.version);
    state().setHostOSVersion(host.osVersion);
  }

  HLVClipboardExchange& exchange() {
    return dynamic_cast<HLVClipboardExchange&>(commands->clipboardPart());
  }

  // A copy by the user, as another program makes it.
  void copy(Pasteboard::Item item) { pasteboard->writeItems({std::move(item)}); }

  // A second of the watch, the preparations and the send queue done.
  Bytes tick() {
    clock->advance(std::chrono::seconds(1));
    return flush();
  }

  // What the reads, the preparations and the send queue have done so far.
  Bytes flush() {
    mainQueue->runPending();  // the reads' results
    exchange().waitForPreparations();
    for (auto& other : others)
      if (other)
        other->waitForPreparations();
    mainQueue->runPending();
    HLVMessageQueue::sharedHLVMessageQueue().waitUntilAllOperationsAreFinished();
    Bytes now = link->written();
    Bytes fresh(now.begin() + static_cast<std::ptrdiff_t>(seen), now.end());
    seen = now.size();
    return fresh;
  }

  // A typed message: 'p', code, length, gzip payload; returns code and inflated payload.
  std::pair<std::uint32_t, Bytes> typed(const Bytes& wire) {
    EXPECT_GE(wire.size(), 9u);
    if (wire.size() < 9)
      return {};
    EXPECT_EQ(wire[0], 'p');
    const std::uint32_t length = le32(wire, 5);
    EXPECT_EQ(wire.size(), 9 + length);
    const Bytes body(wire.begin() + 9, wire.end());
    EXPECT_TRUE(platform::ui::PasteboardBytes(body).size() >= 2 && body[0] == 0x1F &&
                body[1] == 0x8B);
    const auto inflated = uncompressedData(body, 64u << 20);
    EXPECT_TRUE(inflated);
    return {le32(wire, 1), inflated.value_or(Bytes())};
  }

  std::string manuallCopy() {
    return platform::store::UserDefaults::standard().stringForKey("manuallCopy");
  }

  std::shared_ptr<HLVSessionCommands> commands;
  std::shared_ptr<HLVBufferSocketReader> link;
  std::shared_ptr<platform::ui::RecordingBanner> banner =
      std::make_shared<platform::ui::RecordingBanner>();
  std::vector<std::unique_ptr<HLVClipboardExchange>> others;
  std::size_t seen = 0;
};

TEST_F(ExchangeTest, AWindowsHostGetsPlainTextWithItsLength) {
  start({"1", "7.6.30", "10.0"});
  copy({{"text/html", bytes("<b>x</b>")}, {"text/plain", bytes("Hello \xC3\xA9")}});
  const Bytes wire = tick();
  EXPECT_EQ(wire, (Bytes{'p', 8, 0, 0, 0, 'H', 'e', 'l', 'l', 'o', ' ', 0xC3, 0xA9}));
  // Nothing new: nothing more.
  EXPECT_TRUE(tick().empty());
}

TEST_F(ExchangeTest, TypedHostsGetTheCodeAndAGzipPayload) {
  struct Case {
    HostKind host;
    Pasteboard::Item copied;
    std::uint32_t code;
    std::string payload;
  };
  const std::vector<Case> cases = {
      {{"2", "7.6.20"}, {{"text/plain", bytes("mac text")}}, 4003, "mac text"},
      {{"6", "1.0.3"},
       {{"text/html", bytes("<p>x</p>")}, {"text/plain", bytes("linux")}},
       4003,
       "linux"},
      {{"2", "7.6.25"},
       {{"text/html", bytes("<p>page</p>")}, {"text/plain", bytes("page")}},
       4001,
       "<p>page</p>"},
      {{"2", "7.6.25"},
       {{"text/rtf", bytes("{\\rtf1 r}")}, {"text/plain", bytes("r")}},
       4000,
       "{\\rtf1 r}"},
  };
  start(cases[0].host);
  for (const Case& c : cases) {
    setHost(c.host);
    copy(c.copied);
    const auto [code, payload] = typed(tick());
    EXPECT_EQ(code, c.code) << c.payload;
    EXPECT_EQ(text(payload), c.payload);
  }
}

TEST_F(ExchangeTest, AnImageGoesShrunkAsCode4005) {
  start({"2", "7.6.25"});
  copy({{"image/png", encodeImage(noise(2400, 600, 7), "png")}});
  const auto [code, payload] = typed(tick());
  EXPECT_EQ(code, 4005u);
  const QImage sent = decodeImage(payload);
  EXPECT_EQ(sent.size(), QSize(1200, 300));
  EXPECT_LE(payload.size(), kJpegSendLimit);
}

TEST_F(ExchangeTest, AFileManagerCopySendsThePaths) {
  start({"2", "7.6.25"});
  const std::string longName = "/home/u/" + std::string(248, 'n');  // 256 characters
  ASSERT_EQ(longName.size(), 256u);
  copy({{"text/uri-list",
         bytes("file:///home/u/a%20b.txt\r\nfile://" + longName + "\r\nfile:///home/u/c\r\n")},
        {platform::ui::kGnomeCopiedFiles, bytes("copy\nfile:///home/u/a%20b.txt")}});
  const Bytes wire = tick();
  const std::string list = "/home/u/a b.txt\n/home/u/c";
  Bytes expected{'#'};
  for (int i = 0; i < 4; ++i)
    expected.push_back(static_cast<std::uint8_t>(list.size() >> (8 * i)));
  expected.insert(expected.end(), list.begin(), list.end());
  EXPECT_EQ(wire, expected);
  // One URL without the file manager's type is content, not a file copy.
  copy({{"text/uri-list", bytes("file:///home/u/a\r\n")},
        {"text/plain", bytes("file:///home/u/a")}});
  const auto [code, payload] = typed(tick());
  EXPECT_EQ(code, 4003u);
  EXPECT_EQ(text(payload), "file:///home/u/a");
  // A host without the file-list capability gets nothing for files.
  setHost({"1", "7.5.5", "10.0"});
  copy({{"text/uri-list", bytes("file:///a\r\nfile:///b\r\n")}});
  EXPECT_TRUE(tick().empty());
}

// The host's paste (message 168) sends only files the watch announced to it in this session,
// once per announcement.
TEST_F(ExchangeTest, AHostPasteSendsOnlyFilesAnnouncedInThisSessionOnce) {
  const Pasteboard::Item files = {
      {"text/uri-list", bytes("file:///home/u/a%20b\r\nfile:///home/u/c\r\n")}};
  copy(files);  // before the session
  start({"2", "7.7.0"});
  std::vector<platform::notify::Notification> posted;
  const auto observer = platform::notify::LocalCenter::shared().addObserver(
      "MultpleDragNDropViewerTohost",
      [&posted](const platform::notify::Notification& n) { posted.push_back(n); });
  const platform::store::PropertyList announced(platform::store::PropertyList::Array{
      platform::store::PropertyList("/home/u/a b"), platform::store::PropertyList("/home/u/c")});
  // One paste request: the file lists it started the sending helper with.
  auto paste = [&] {
    posted.clear();
    commands->filesPart().launchFileTransferCopyPaste();
    mainQueue->runPending();
    std::vector<platform::store::PropertyList> lists;
    for (const auto& n : posted)
      lists.push_back(n.userInfo.get("TransferFile"));
    return lists;
  };
  struct Case {
    const char* name;
    std::function<void()> before;
    std::vector<std::size_t> startsPerPaste;
  };
  const Case cases[] = {
      {"files copied before the session", [] {}, {0}},
      {"files copied during it",
       [&] {
         copy(files);
         tick();
       },
       {1}},
      {"files, then text",
       [&] {
         copy(files);
         tick();
         copy({{"text/plain", bytes("words")}});
         tick();
       },
       {0}},
      {"files, then the host's own copy",
       [&] {
         copy(files);
         tick();
         ASSERT_TRUE(exchange().updatePasteboardWithData(bytes("host text"), kStringCode));
         exchange().waitForPreparations();
         mainQueue->runPending();
         tick();
       },
       {0}},
      {"a paste asked for twice",
       [&] {
         copy(files);
         tick();
       },
       {1, 0}},
      {"a lone link", [&] {
         copy({{"text/uri-list", bytes("file:///home/u/a%20b\r\n")},
               {"text/plain", bytes("file:///home/u/a%20b")}});
         tick();
       },
       {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.before();
    for (const std::size_t starts : c.startsPerPaste) {
      const auto lists = paste();
      ASSERT_EQ(lists.size(), starts);
      if (starts)
        EXPECT_EQ(lists.front(), announced);
    }
    copy({{"text/plain", bytes("between the cases")}});
    tick();
  }
  platform::notify::LocalCenter::shared().removeObserver(observer);
}

TEST_F(ExchangeTest, TwoCopiesWithinASecondSendTheLaterOnce) {
  start({"1", "7.6.30"});
  copy({{"text/plain", bytes("first")}});
  copy({{"text/plain", bytes("second")}});
  EXPECT_EQ(tick(), (Bytes{'p', 6, 0, 0, 0, 's', 'e', 'c', 'o', 'n', 'd'}));
}

TEST_F(ExchangeTest, HostContentIsWrittenMarkedAndNeverSentBack) {
  start({"2", "7.6.25"});
  EXPECT_TRUE(exchange().updatePasteboardWithData(bytes("{\\rtf1 host}"), 4000));
  exchange().waitForPreparations();
  mainQueue->runPending();
  const auto items = pasteboard->items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(text(items[0].at("text/rtf")), "{\\rtf1 host}");
  EXPECT_EQ(text(items[0].at("text/plain")), "host");
  EXPECT_EQ(items[0].count(kSessionWriteMarker), 1u);
  EXPECT_EQ(manuallCopy(), "1");
  EXPECT_TRUE(tick().empty());
  // The user's next copy goes, and the marker of our own writes is down.
  copy({{"text/plain", bytes("mine")}});
  EXPECT_EQ(text(typed(tick()).second), "mine");
  EXPECT_EQ(manuallCopy(), "0");
  // Refused content leaves the pasteboard as it was.
  EXPECT_FALSE(exchange().updatePasteboardWithData(Bytes(), 4003));
  EXPECT_FALSE(exchange().updatePasteboardWithData(bytes("x"), 4004));
  mainQueue->runPending();
  EXPECT_EQ(text(pasteboard->items()[0].at("text/plain")), "mine");
}

// The reader hands host content over and goes on; the clipboard's queue converts it, in the
// order the host sent it, and HTML naming a local file fetches nothing.
TEST_F(ExchangeTest, HostContentIsConvertedOffTheReaderInOrder) {
  start({"2", "7.6.25"});
  halvane::test::FifoWatch pipe;
  ASSERT_TRUE(pipe.made());
  const std::string html = "<link rel=\"stylesheet\" type=\"text/css\" href=\"" + pipe.path() +
                           "\"><style>@import url(" + pipe.path() + ");</style><p>first</p>";
  EXPECT_TRUE(exchange().updatePasteboardWithData(bytes(html), kHtmlCode));
  Bytes picture = encodeImage(noise(8, 8, 1), "tiff");
  EXPECT_TRUE(exchange().updatePasteboardWithData(picture, kTiffCode));
  EXPECT_TRUE(exchange().updatePasteboardWithData(bytes("last"), kStringCode));
  // An image whose header no reader takes is refused at once.
  EXPECT_FALSE(exchange().updatePasteboardWithData(bytes("no picture"), kTiffCode));
  exchange().waitForPreparations();
  mainQueue->runPending();
  EXPECT_FALSE(pipe.opened());
  const auto items = pasteboard->items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(text(items[0].at("text/plain")), "last") << "the host's last copy is the one kept";
}

// A host streaming content while one conversion takes its time: one copy waits, newer ones
// take its place, the pasteboard ends with the last, and the user's copy meanwhile reaches
// the link without waiting for any of it.
TEST_F(ExchangeTest, AHostFloodWaitsInOneSlotAndTheUsersCopyPassesIt) {
  start({"2", "7.6.25"});
  HLVUserPrefManager::sharedHLVUserPrefManager().hostPref().setUserLevelNotificationIsActive(true);
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> conversions{0};
  std::vector<std::string> converted;
  std::mutex convertedMutex;
  exchange().setHostConverterForTests([&](Bytes data, std::uint32_t code) {
    {
      std::lock_guard lock(convertedMutex);
      converted.push_back(text(data));
    }
    if (conversions++ == 0) {
      entered.set_value();
      released.wait();
    }
    return hostPasteboardItem(std::move(data), code);
  });
  ASSERT_TRUE(exchange().updatePasteboardWithData(bytes("host 0"), kStringCode));
  entered.get_future().wait();
  for (int i = 1; i <= 1000; ++i) {
    ASSERT_TRUE(exchange().updatePasteboardWithData(bytes("host " + std::to_string(i)), kStringCode));
    ASSERT_EQ(exchange().hostContentWaiting(), 1u) << i;
  }
  copy({{"text/plain", bytes("mine")}});
  clock->advance(std::chrono::seconds(1));
  ASSERT_TRUE(halvane::test::waitFor([&] {
    mainQueue->runPending();
    return !link->written().empty();
  })) << "the user's copy waits behind the host's";
  EXPECT_EQ(text(typed(link->written()).second), "mine");
  seen = link->written().size();
  EXPECT_EQ(conversions.load(), 1) << "the host's conversion is still held";

  release.set_value();
  exchange().waitForPreparations();
  EXPECT_EQ(converted, (std::vector<std::string>{"host 0", "host 1000"}));
  EXPECT_EQ(exchange().hostContentWaiting(), 0u);
  mainQueue->runPending();
  const auto items = pasteboard->items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(text(items[0].at("text/plain")), "host 1000");
  EXPECT_TRUE(tick().empty()) << "host content goes back to no host";
}

// The desktop's clipboard as X11 has it: this program holds it until another program copies.
class DesktopPasteboard : public MemoryPasteboard {
 public:
  bool holdsOwnContents() const override { return ours; }
  std::atomic<bool> ours{true};
};

// A copy made here while the host's older copy was being converted stays on the clipboard and
// goes to the host; the host's next copy, newer than it, is written.
TEST_F(ExchangeTest, AHostCopyOlderThanACopyMadeHereDoesNotReplaceIt) {
  auto desktop = std::make_shared<DesktopPasteboard>();
  Pasteboard::setGeneral(desktop);
  pasteboard = desktop;
  start({"2", "7.6.25"});
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> conversions{0};
  exchange().setHostConverterForTests([&](Bytes data, std::uint32_t code) {
    if (conversions++ == 0) {
      entered.set_value();
      released.wait();
    }
    return hostPasteboardItem(std::move(data), code);
  });
  ASSERT_TRUE(exchange().updatePasteboardWithData(bytes("older host copy"), kStringCode));
  entered.get_future().wait();
  desktop->ours = false;
  copy({{"text/plain", bytes("mine")}});
  release.set_value();
  exchange().waitForPreparations();
  mainQueue->runPending();
  EXPECT_EQ(text(desktop->items().at(0).at("text/plain")), "mine");
  EXPECT_EQ(text(typed(tick()).second), "mine");
  // The host's next copy came after it: written.
  ASSERT_TRUE(exchange().updatePasteboardWithData(bytes("newer host copy"), kStringCode));
  exchange().waitForPreparations();
  mainQueue->runPending();
  EXPECT_EQ(text(desktop->items().at(0).at("text/plain")), "newer host copy");
}

// "Clipboard Transfer Complete" shows once the content is on the pasteboard, and never for
// content that could not be converted.
TEST_F(ExchangeTest, TransferCompleteShowsOnceWrittenAndNotForAFailure) {
  start({"2", "7.6.25"});
  HLVUserPrefManager::sharedHLVUserPrefManager().hostPref().setUserLevelNotificationIsActive(true);
  auto shown = [&](const std::string& banner) {
    const auto lines = viewerLogMessages();
    return std::count(lines.begin(), lines.end(), "Halvane : " + banner);
  };
  const std::string complete = "Clipboard Transfer Complete";
  const std::string failed = "Clipboard Transfer Failed, Please retry.";
  ASSERT_TRUE(exchange().updatePasteboardWithData(bytes("host text"), kStringCode));
  exchange().waitForPreparations();
  EXPECT_EQ(shown(complete), 0) << "converted, not yet written";
  mainQueue->runPending();
  EXPECT_EQ(text(pasteboard->items().at(0).at("text/plain")), "host text");
  EXPECT_EQ(shown(complete), 1);

  // A picture whose header reads but whose pixels do not: taken, then not written.
  const Bytes png = encodeImage(noise(30, 20, 3), "png");
  const Bytes header(png.begin(), png.begin() + 33);  // signature and size, no pixels
  ASSERT_TRUE(exchange().updatePasteboardWithData(header, kTiffCode));
  exchange().waitForPreparations();
  mainQueue->runPending();
  EXPECT_EQ(shown(failed), 1);
  EXPECT_EQ(shown(complete), 1);
  EXPECT_EQ(text(pasteboard->items().at(0).at("text/plain")), "host text");
}

TEST_F(ExchangeTest, WithTwoSessionProgramsNeitherSendsBackAndBothSendTheUsersCopy) {
  start({"2", "7.6.25"});
  // A second session program on the same desktop clipboard.
  others.push_back(std::make_unique<HLVClipboardExchange>(*commands));
  others[0]->startWatch();
  EXPECT_TRUE(others[0]->updatePasteboardWithData(bytes("from the other host"), 4003));
  others[0]->waitForPreparations();
  mainQueue->runPending();
  EXPECT_TRUE(tick().empty()) << "neither sends what a session program wrote";
  EXPECT_EQ(manuallCopy(), "1");
  copy({{"text/plain", bytes("user")}});
  const Bytes wire = tick();
  // Both programs send it (here both on the one link).
  const Bytes one =
      Bytes(wire.begin(), wire.begin() + static_cast<std::ptrdiff_t>(wire.size() / 2));
  EXPECT_EQ(wire.size() % 2, 0u);
  EXPECT_EQ(text(typed(one).second), "user");
  EXPECT_EQ(Bytes(wire.begin() + static_cast<std::ptrdiff_t>(wire.size() / 2), wire.end()), one);
}

TEST_F(ExchangeTest, AChangeDuringAReconnectionIsSentAfterIt) {
  start({"1", "7.6.30"});
  state().setIsReconnectionStart(true);
  copy({{"text/plain", bytes("later")}});
  EXPECT_TRUE(tick().empty());
  state().setIsReconnectionStart(false);
  EXPECT_EQ(tick(), (Bytes{'p', 5, 0, 0, 0, 'l', 'a', 't', 'e', 'r'}));
}

TEST_F(ExchangeTest, ASlowPreparationShowsThePanelWhoseCancelDropsThatSendOnly) {
  start({"2", "7.6.25"});
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> conversions{0};
  exchange().setConverterForTests([&](std::int32_t, const platform::ui::PasteboardBytes& data) {
    if (conversions++ == 0)
      released.wait();
    return std::optional<Bytes>(data.toVector());
  });
  copy({{"text/plain", bytes("slow")}});
  clock->advance(std::chrono::seconds(1));  // the watch round reads the copy
  mainQueue->runPending();                  // which starts the preparation
  EXPECT_EQ(exchange().loadingPanel(), nullptr);
  clock->advance(std::chrono::seconds(2));
  ASSERT_NE(exchange().loadingPanel(), nullptr);
  EXPECT_TRUE(exchange().loadingPanel()->isVisible());
  exchange().loadingPanel()->closeButton()->click();
  EXPECT_EQ(exchange().loadingPanel(), nullptr);
  release.set_value();
  EXPECT_TRUE(tick().empty()) << "the cancelled preparation sends nothing";
  // The next copy is not touched by that cancel.
  copy({{"text/plain", bytes("next")}});
  EXPECT_EQ(text(typed(tick()).second), "next");
}

TEST_F(ExchangeTest, ALateCancelDropsNothing) {
  start({"2", "7.6.25"});
  copy({{"text/plain", bytes("done")}});
  EXPECT_EQ(text(typed(tick()).second), "done");
  exchange().cancelSendingCopyPasteContent(1);  // its preparation is over
  copy({{"text/plain", bytes("after")}});
  EXPECT_EQ(text(typed(tick()).second), "after");
  EXPECT_EQ(exchange().loadingPanel(), nullptr);
}

// Lists text but gives no bytes for it, as a clipboard owner that stopped answering.
class UnreadablePasteboard : public MemoryPasteboard {
 public:
  std::optional<platform::ui::PasteboardBytes> dataForType(const std::string&) const override {
    ++reads;
    return std::nullopt;
  }
  mutable std::atomic<int> reads{0};
};

TEST_F(ExchangeTest, AnUnreadableCopyIsTriedFourTimesThenShowsTheBanner) {
  auto unreadable = std::make_shared<UnreadablePasteboard>();
  Pasteboard::setGeneral(unreadable);
  start({"2", "7.6.25"});
  HLVUserPrefManager::sharedHLVUserPrefManager().hostPref().setUserLevelNotificationIsActive(true);
  unreadable->writeItems({{{"text/plain", bytes("x")}}});
  EXPECT_TRUE(tick().empty());
  EXPECT_EQ(unreadable->reads.load(), kReadAttempts);
  const auto lines = viewerLogMessages();
  EXPECT_NE(
      std::find(lines.begin(), lines.end(), "Halvane : Something Went Wrong, Please retry coping"),
      lines.end());
}

// Holds each read until the test answers it, with what the pasteboard held when the read
// began: a clipboard owner that takes its time.
class HeldReadPasteboard : public MemoryPasteboard {
 public:
  struct Held {
    platform::ui::PasteboardReadRequest request;
    std::shared_ptr<platform::ui::PasteboardRead> read;
    std::shared_ptr<MemoryPasteboard> then;
  };
  std::shared_ptr<platform::ui::PasteboardRead> readContents(
      platform::ui::PasteboardReadRequest request) override {
    auto then = std::make_shared<MemoryPasteboard>();
    then->writeItems(items());
    held.push_back({std::move(request), std::make_shared<platform::ui::PasteboardRead>(), then});
    return held.back().read;
  }
  // The answer to read i; nothing for a cancelled read.
  void answer(std::size_t i) {
    Held& h = held.at(i);
    auto request = h.request;
    request.done = [read = h.read, done = h.request.done](auto contents) {
      if (!read->cancelled())
        done(std::move(contents));
    };
    h.then->readContents(std::move(request));
  }
  std::vector<Held> held;
};

// Only the newest copy goes, once, however the reads' answers come; and a read that ends
// after the session's watch stopped sends nothing.
TEST_F(ExchangeTest, ANewerCopySupersedesAPendingReadAndALateOneIsDropped) {
  auto held = std::make_shared<HeldReadPasteboard>();
  Pasteboard::setGeneral(held);
  start({"1", "7.6.30"});
  auto copy = [&](Pasteboard::Item item) { held->writeItems({std::move(item)}); };
  copy({{"text/plain", bytes("first")}});
  EXPECT_TRUE(tick().empty());
  ASSERT_EQ(held->held.size(), 1u);
  EXPECT_TRUE(exchange().reading());
  copy({{"text/plain", bytes("second")}});
  EXPECT_TRUE(tick().empty());
  ASSERT_EQ(held->held.size(), 2u);
  EXPECT_TRUE(held->held[0].read->cancelled()) << "the older read is dropped";
  // The newer answer first, then the older one.
  held->answer(1);
  held->answer(0);
  EXPECT_EQ(flush(), (Bytes{'p', 6, 0, 0, 0, 's', 'e', 'c', 'o', 'n', 'd'}));
  EXPECT_FALSE(exchange().reading());
  // An older answer that comes even though its read was not cancelled changes nothing.
  held->held[0].read = std::make_shared<platform::ui::PasteboardRead>();
  held->answer(0);
  EXPECT_TRUE(flush().empty());
  EXPECT_TRUE(tick().empty()) << "nothing new on the pasteboard";

  // The session's watch ends while a copy is being read.
  copy({{"text/plain", bytes("after the end")}});
  EXPECT_TRUE(tick().empty());
  ASSERT_EQ(held->held.size(), 3u);
  exchange().stopWatch();
  EXPECT_TRUE(held->held[2].read->cancelled());
  held->held[2].read = std::make_shared<platform::ui::PasteboardRead>();
  held->answer(2);
  EXPECT_TRUE(flush().empty());
}

TEST_F(ExchangeTest, TheEnginesWatchThreadRunsTheTimerUntilItsStop) {
  start({"1", "7.6.30"});
  exchange().stopWatch();
  {
    std::jthread watch(
        [this](std::stop_token stop) { exchange().launchPasteBoardCountWatch(stop); });
    ASSERT_TRUE(halvane::test::waitFor([&] {
      mainQueue->runPending();
      return exchange().watching();
    }));
    copy({{"text/plain", bytes("w")}});
    EXPECT_EQ(tick(), (Bytes{'p', 1, 0, 0, 0, 'w'}));
  }
  mainQueue->runPending();
  EXPECT_FALSE(exchange().watching());
}

}  // namespace
}  // namespace session::test
