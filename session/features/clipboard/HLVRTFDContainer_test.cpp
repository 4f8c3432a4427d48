// The flat RTFD a host sends: read within its own bytes, and turned into RTF, HTML, text and
// pictures whose size stays a small multiple of what came.
#include <QImage>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "session/features/clipboard/ClipboardTestSupport.h"
#include "session/features/clipboard/HLVClipboardConversions.h"
#include "session/features/clipboard/HLVRTFDContainer.h"

namespace session::clipboard::rtfd_test {
namespace {

using test::bytes;
using test::decodeImage;
using test::encodeImage;
using test::noise;
using test::text;

void word(Bytes& out, std::size_t v) {
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void append(Bytes& out, const std::string& s) {
  out.insert(out.end(), s.begin(), s.end());
}

std::size_t count(const std::string& in, const std::string& what) {
  std::size_t n = 0;
  for (auto at = in.find(what); at != std::string::npos; at = in.find(what, at + what.size()))
    ++n;
  return n;
}

// A flat RTFD as a host's pasteboard serialises a document folder.
Bytes flatRtfd(const std::vector<std::pair<std::string, Bytes>>& files) {
  Bytes out = bytes("rtfd");
  word(out, 0);
  word(out, 3);
  word(out, files.size());
  for (const auto& [name, contents] : files) {
    word(out, name.size());
    append(out, name);
  }
  for (const auto& entry : files)
    word(out, 8 + entry.second.size());
  for (const auto& entry : files) {
    word(out, 1);
    word(out, entry.second.size());
    out.insert(out.end(), entry.second.begin(), entry.second.end());
  }
  return out;
}

// A document of one entry "TXT.rtf" whose declared size is `size`, followed by a file
// header claiming `claimed` bytes and then `tail`.
Bytes undersizedEntry(std::uint32_t size, std::uint32_t claimed, const std::string& tail) {
  Bytes out = bytes("rtfd");
  word(out, 0);
  word(out, 3);
  word(out, 1);
  word(out, 7);
  append(out, "TXT.rtf");
  word(out, size);
  word(out, 1);
  word(out, claimed);
  append(out, tail);
  return out;
}

// A host's RTFD reaches other programs as RTF with its pictures embedded, as HTML with them in
// place, as a picture and as text.
TEST(RtfdContainer, HostRtfdBecomesRtfHtmlAPictureAndText) {
  QImage red(4, 2, QImage::Format_RGB32);
  red.fill(Qt::red);
  const Bytes picture = encodeImage(red, "tiff");
  const std::string rtf =
      "{\\rtf1\\ansi{\\fonttbl\\f0 Helvetica;}\\f0\\b Bold\\b0  before "
      "{{\\NeXTGraphic pic one.tiff \\width80 \\height40}\\'ac} after\\par}";
  const Bytes rtfd = flatRtfd({{"TXT.rtf", bytes(rtf)}, {"pic one.tiff", picture}});
  const auto item = pasteboardItemForHostData(rtfd, kRtfdCode);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->at(platform::ui::kRtfdType), rtfd) << "the bytes stay as they came";
  EXPECT_EQ(text(item->at("text/plain")), "Bold before  after");
  const std::string richText = text(item->at("text/rtf"));
  EXPECT_EQ(richText.find("NeXTGraphic"), std::string::npos);
  EXPECT_NE(richText.find("{\\pict\\pngblip\\picw4\\pich2"), std::string::npos) << richText;
  EXPECT_NE(richText.find("\\b Bold\\b0"), std::string::npos) << "the formatting stays";
  EXPECT_EQ(rtfPlainText(item->at("text/rtf")), "Bold before  after");
  EXPECT_EQ(decodeImage(item->at("image/png")).size(), QSize(4, 2));
  const std::string html = text(item->at("text/html"));
  const auto img = html.find("<img src=\"data:image/png;base64,");
  ASSERT_NE(img, std::string::npos) << html;
  EXPECT_LT(html.find("Bold before"), img);
  EXPECT_GT(html.find(" after"), img);
  // A reference to a file the folder does not hold leaves no picture and no mark.
  const auto missing = uncompressRTFDData(flatRtfd({{"TXT.rtf", bytes(rtf)}}));
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->pictures.empty());
  EXPECT_EQ(missing->text, "Bold before  after");
  EXPECT_EQ(missing->html.find("<img"), std::string::npos);
  // A picture of a format no host sends is no picture either; the text stays.
  const auto bmp = uncompressRTFDData(
      flatRtfd({{"TXT.rtf", bytes(rtf)}, {"pic one.tiff", encodeImage(red, "bmp")}}));
  ASSERT_TRUE(bmp);
  EXPECT_TRUE(bmp->pictures.empty());
  EXPECT_EQ(bmp->text, "Bold before  after");
}

// Whatever a host sends as RTFD, reading it stays inside each entry's bytes and ends; a
// document with one entry that does not add up is refused whole.
TEST(RtfdContainer, MalformedRtfdIsRefusedWhole) {
  const Bytes good = flatRtfd({{"TXT.rtf", bytes("{\\rtf1 x}")}});
  auto withWord = [&](std::size_t at, std::uint32_t v) {
    Bytes b = good;
    for (int i = 0; i < 4; ++i)
      b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    return b;
  };
  // A document whose first entry, "sub", says 4 bytes: a folder's kind and no room for its
  // count, which would be read from the document's RTF entry after it.
  Bytes nested = bytes("rtfd");
  word(nested, 0);
  word(nested, 3);
  word(nested, 2);
  word(nested, 3);
  append(nested, "sub");
  word(nested, 7);
  append(nested, "TXT.rtf");
  word(nested, 4);
  word(nested, 8 + 9);
  word(nested, 3);
  word(nested, 1);
  word(nested, 9);
  append(nested, "{\\rtf1 x}");

  const std::pair<const char*, Bytes> cases[] = {
      {"empty", Bytes()},
      {"magic only", bytes("rtfd")},
      {"cut short", Bytes(good.begin(), good.end() - 3)},
      {"huge entry count", withWord(12, 0xFFFFFFFFu)},
      {"more entries than bytes for them", withWord(12, 200)},
      {"name longer than the bytes", withWord(16, 0x7FFFFFFFu)},
      {"size longer than the bytes", withWord(27, 0xFFFFFFF0u)},
      {"file length longer than its entry", withWord(35, 1000)},
      {"no document", flatRtfd({{"other.rtf", bytes("{\\rtf1 x}")}})},
      // The 48 bytes that once copied the heap behind them into the pasted RTF.
      {"entry of size 0, file of 4096", undersizedEntry(0, 4096, "{\\rtf1 x}")},
      {"entry of size 3, file of 4096", undersizedEntry(3, 4096, "{\\rtf1 x}")},
      {"entry of size 7, file of 4096", undersizedEntry(7, 4096, "{\\rtf1 x}")},
      {"entry of size 0, file of 2 GB", undersizedEntry(0, 0x7FFFFFF0u, "{\\rtf1 x}")},
      {"entry of size 0, file of 0", undersizedEntry(0, 0, "{\\rtf1 x}")},
      {"folder of size 4", nested},
  };
  for (const auto& [what, data] : cases) {
    SCOPED_TRACE(what);
    EXPECT_FALSE(readFlatRtfd(data));
    EXPECT_FALSE(uncompressRTFDData(data));
    // On the clipboard: no RTF made of it, only the text found in the bytes.
    if (const auto item = pasteboardItemForHostData(data, kRtfdCode)) {
      EXPECT_EQ(item->count("text/rtf"), 0u);
      EXPECT_EQ(item->count("text/html"), 0u);
      EXPECT_EQ(item->at(platform::ui::kRtfdType), data);
    }
  }
  EXPECT_EQ(undersizedEntry(0, 4096, "{\\rtf1 x}").size(), 48u);
  ASSERT_TRUE(readFlatRtfd(good));
  EXPECT_EQ(text(readFlatRtfd(good)->rtf), "{\\rtf1 x}");
  // The same entry with its true size reads.
  const auto whole = readFlatRtfd(undersizedEntry(8 + 9, 9, "{\\rtf1 x}"));
  ASSERT_TRUE(whole);
  EXPECT_EQ(text(whole->rtf), "{\\rtf1 x}");
}

// One picture referenced over and over: decoded once, embedded up to the caps, and the
// document's text comes through whole.
TEST(RtfdContainer, APictureReferencedManyTimesStaysWithinTheCaps) {
  struct Case {
    const char* what;
    QImage picture;
    int references;
  };
  const Case cases[] = {
      {"a small picture 10000 times", noise(16, 16, 1), 10000},
      {"a larger picture 300 times", noise(200, 200, 2), 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string rtf = "{\\rtf1\\ansi ";
    std::string expected;
    for (int i = 0; i < c.references; ++i) {
      rtf += "w" + std::to_string(i) + " {{\\NeXTGraphic pic.png \\width80 \\height40}\\'ac} ";
      expected += "w" + std::to_string(i) + "  ";
    }
    rtf += "end}";
    expected += "end";
    const Bytes rtfd =
        flatRtfd({{"TXT.rtf", bytes(rtf)}, {"pic.png", encodeImage(c.picture, "png")}});
    const auto decoded = uncompressRTFDData(rtfd);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->text, expected) << "the text is whole";
    ASSERT_EQ(decoded->pictures.size(), 1u) << "one file, one picture";
    EXPECT_EQ(decodeImage(decoded->pictures[0]).size(), c.picture.size());
    const std::size_t embedded = count(text(decoded->rtf), "{\\pict\\pngblip");
    EXPECT_GE(embedded, 1u);
    EXPECT_LE(embedded, kMaxRtfdPictures);
    EXPECT_EQ(count(decoded->html, "<img "), embedded) << "the HTML shows what the RTF shows";
    const std::size_t cap = rtfd.size() * kRtfdPictureGrowth + kRtfdPictureSlack;
    EXPECT_LE(decoded->rtf.size() + decoded->html.size() + decoded->pictures[0].size(),
              cap + 8 * rtfd.size());
    // The text of the RTF made is the document's text.
    EXPECT_EQ(rtfPlainText(decoded->rtf), expected);
  }
}

}  // namespace
}  // namespace session::clipboard::rtfd_test
