/*
 * Turns HTML received from the host into plain text, and builds the pasteboard item for large HTML
 * copies. One forward pass over the bytes drops markup, collapses white space and decodes
 * character references, stopping once a byte limit is reached, so a huge page costs no more text
 * than the limit allows. The scan has two pieces of state, the output so far and a pending space
 * that is written only when more text follows. The item builder takes over just for HTML above a
 * size threshold and hands other content to the general conversion.
 */
#include "session/features/clipboard/HLVClipboardHtml.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <utility>

namespace session::clipboard {

using platform::ui::Pasteboard;

namespace {

bool isSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// ASCII only and independent of the locale, so bytes of a multi-byte UTF-8 character pass through
// unchanged.
char lower(unsigned char c) {
  return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
}

// The caller must have ruled out surrogates and values above 0x10FFFF; nothing is checked here.
// For example, 0x2014 takes the three-byte branch and gives E2 80 94.
void appendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The character reference at html[at] ('&'): its UTF-8 and its length; nullopt when none
// is recognised (the '&' then stands as written).
std::optional<std::pair<std::string, std::size_t>> characterReference(std::string_view html,
                                                                      std::size_t at) {
  // The longest reference taken: "&#x10FFFF;" and the named ones below.
  const std::string_view rest = html.substr(at, 12);
  const std::size_t semicolon = rest.find(';');
  // "&;" has its semicolon at 1 and is refused here, so the name is never empty when name[0] is
  // read below.
  if (semicolon == std::string_view::npos || semicolon < 2)
    return std::nullopt;
  const std::string_view name = rest.substr(1, semicolon - 1);
  static const std::pair<std::string_view, std::string_view> kNamed[] = {
      {"amp", "&"},   {"lt", "<"},         {"gt", ">"},          {"quot", "\""},
      {"apos", "'"},  {"nbsp", "\xC2\xA0"}, {"copy", "\xC2\xA9"}, {"reg", "\xC2\xAE"},
      {"mdash", "\xE2\x80\x94"}, {"ndash", "\xE2\x80\x93"},       {"hellip", "\xE2\x80\xA6"},
  };
  // The match is case-sensitive: "&amp;" is decoded, "&AMP;" stays as written.
  for (const auto& [entity, text] : kNamed) {
    if (name == entity)
      return std::pair{std::string(text), semicolon + 1};
  }
  if (name[0] != '#' || name.size() < 2)
    return std::nullopt;
  const bool hex = name[1] == 'x' || name[1] == 'X';
  const std::string_view digits = name.substr(hex ? 2 : 1);
  if (digits.empty())
    return std::nullopt;
  std::uint32_t cp = 0;
  for (const char c : digits) {
    int value = -1;
    if (c >= '0' && c <= '9')
      value = c - '0';
    else if (hex && lower(static_cast<unsigned char>(c)) >= 'a' &&
             lower(static_cast<unsigned char>(c)) <= 'f')
      value = lower(static_cast<unsigned char>(c)) - 'a' + 10;
    if (value < 0)
      return std::nullopt;
    cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(value);
    // Checked after each digit, so cp is at most 0x10FFFF before the next multiplication and
    // cannot overflow 32 bits. "&#x41;" goes 4, then 4 * 16 + 1 = 65, "A".
    if (cp > 0x10FFFF)
      return std::nullopt;
  }
  // Nothing, surrogate halves and controls other than the white-space ones are no text.
  if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF) || (cp < 0x20 && !isSpace(static_cast<unsigned char>(cp))))
    return std::nullopt;
  std::string out;
  appendUtf8(out, cp);
  return std::pair{out, semicolon + 1};
}

// Expects a lower-case name, as the scanner collects it. The scanner's cut at 16 characters cannot
// create a false match, since the longest name here has 10.
bool isBlockTag(std::string_view tag) {
  static const std::string_view kBlocks[] = {
      "br", "p",  "div", "li", "tr", "h1", "h2",         "h3", "h4",  "h5",      "h6",
      "ul", "ol", "dl",  "dt", "dd", "hr", "blockquote", "pre", "table", "section", "article",
  };
  return std::find(std::begin(kBlocks), std::end(kBlocks), tag) != std::end(kBlocks);
}

}  // namespace

std::string htmlTextBounded(std::span<const std::uint8_t> bytes, std::size_t maxText) {
  const std::string_view html(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::string out;
  bool pendingSpace = false;
  // Writes no break at the start and no second one in a row: "<p>a</p><p>b</p>" gives "a\nb" once
  // the end is trimmed. A space pending before the break is dropped.
  auto lineEnd = [&](char end) {
    pendingSpace = false;
    if (!out.empty() && out.back() != '\n')
      out += end;
  };
  std::size_t at = 0;
  // One round may add a space and a whole decoded character, so the text can pass maxText by a few
  // bytes; the cut after the loop brings it back.
  while (at < html.size() && out.size() < maxText) {
    const unsigned char c = static_cast<unsigned char>(html[at]);
    if (c == '<') {
      if (html.compare(at, 4, "<!--") == 0) {
        const std::size_t end = html.find("-->", at + 4);
        at = end == std::string_view::npos ? html.size() : end + 3;
        continue;
      }
      std::size_t i = at + 1;
      const bool closing = i < html.size() && html[i] == '/';
      if (closing)
        ++i;
      std::string tag;
      // A tag's name starts with a letter.
      while (i < html.size() && tag.size() < 16 &&
             (!tag.empty() || std::isalpha(static_cast<unsigned char>(html[i]))) &&
             std::isalnum(static_cast<unsigned char>(html[i])))
        tag += lower(static_cast<unsigned char>(html[i++]));
      // "<!DOCTYPE ...>" and "<?...>" also have no name, but they go on to be skipped like tags.
      // In "a < b" the "<" is kept, with its spaces.
      if (tag.empty() && !(i < html.size() && (html[i] == '!' || html[i] == '?'))) {
        // A "<" that opens no tag is text.
        if (pendingSpace && !out.empty() && out.back() != '\n')
          out += ' ';
        pendingSpace = false;
        out += '<';
        ++at;
        continue;
      }
      // To the tag's end, past quoted attribute values.
      char quote = 0;
      // A ">" inside quotes does not end the tag, as in title="x>y". If the tag or a quote is
      // never closed, the rest of the input is skipped.
      while (i < html.size() && (quote || html[i] != '>')) {
        if (quote && html[i] == quote)
          quote = 0;
        else if (!quote && (html[i] == '"' || html[i] == '\''))
          quote = html[i];
        ++i;
      }
      const bool selfClosing = i > at && i < html.size() && html[i - 1] == '/';
      at = i < html.size() ? i + 1 : html.size();
      if (!closing && !selfClosing &&
          (tag == "script" || tag == "style" || tag == "title")) {
        // Raw text, left out whole: to its closing tag, or the end. (A head's other parts are
        // tags, and its end tag may be left out: it is not skipped as one.)
        const std::string close = "</" + tag;
        std::size_t from = at;
        for (;;) {
          const std::size_t end = html.find("</", from);
          if (end == std::string_view::npos) {
            at = html.size();
            break;
          }
          // The length test comes first so that html[end + k] stays in range near the end of the
          // input. The comparison ignores case, so "</SCRIPT>" ends a "<script>".
          bool same = end + close.size() <= html.size();
          for (std::size_t k = 2; same && k < close.size(); ++k)
            same = lower(static_cast<unsigned char>(html[end + k])) == close[k];
          if (same) {
            const std::size_t gt = html.find('>', end);
            at = gt == std::string_view::npos ? html.size() : gt + 1;
            break;
          }
          from = end + 2;
        }
        continue;
      }
      // Opening and closing tags count alike. Table cells are parted by a space rather than a
      // break, so two cells holding a and b give "a b".
      if (isBlockTag(tag))
        lineEnd('\n');
      else if (tag == "td" || tag == "th")
        pendingSpace = true;
      continue;
    }
    if (isSpace(c)) {
      pendingSpace = true;
      ++at;
      continue;
    }
    if (pendingSpace && !out.empty() && out.back() != '\n')
      out += ' ';
    pendingSpace = false;
    if (c == '&') {
      // Decoded text skips the white-space collapsing, so a no-break space survives. An
      // unrecognised reference falls through, and its "&" is copied as an ordinary byte.
      if (auto reference = characterReference(html, at)) {
        out += reference->first;
        at += reference->second;
        continue;
      }
    }
    out += static_cast<char>(c);
    ++at;
  }
  if (out.size() >= maxText) {
    out.resize(maxText);
    // Cut, but not in the middle of a character.
    std::size_t lead = out.size();
    // Steps back over continuation bytes to the last lead byte, whose value tells how long the
    // character should be. If the cut left E2 80 of a three-byte character, two bytes are fewer
    // than three and both go; a complete character stays.
    while (lead > 0 && (static_cast<unsigned char>(out[lead - 1]) & 0xC0) == 0x80)
      --lead;
    if (lead > 0) {
      const unsigned char b = static_cast<unsigned char>(out[lead - 1]);
      const std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
      if (out.size() - (lead - 1) < length)
        out.resize(lead - 1);
    }
  }
  // Done after the cut, so shortened text is trimmed too.
  while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
    out.pop_back();
  return out;
}

std::optional<Pasteboard::Item> hostPasteboardItem(std::vector<std::uint8_t> data,
                                                   std::uint32_t typeCode) {
  if (static_cast<std::int32_t>(typeCode) != kHtmlCode || data.size() <= kLargeHtml)
    return pasteboardItemForHostData(std::move(data), typeCode);
  Pasteboard::Item item;
  // The text must be derived before data is moved into the item below. Above kMaxDerivedTextSource
  // none is derived, and the item then carries the HTML alone, as it does when the HTML yields no
  // text.
  const std::string text =
      data.size() <= kMaxDerivedTextSource ? htmlTextBounded(data) : std::string();
  item["text/html"] = std::move(data);
  if (!text.empty())
    item["text/plain"] = std::vector<std::uint8_t>(text.begin(), text.end());
  return item;
}

}  // namespace session::clipboard
