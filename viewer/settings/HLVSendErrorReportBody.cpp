/*
 * Builds the text of an error report and the form request that carries it. constructBody lays out
 * what the user typed, facts about the computer and the ends of up to seven logs; requestText then
 * percent-encodes that body with the addresses and a short subject. Each log goes through a
 * LogTail, which decodes bytes into a ring of characters while counting them, and whose finish
 * writes the kept ones back as UTF-8. Lengths there are in characters, so bytes that are never
 * read still have to be added to the count.
 */
#include "viewer/settings/HLVSendErrorReportBody.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/text/Characters.h"

namespace viewer::errorreport {

namespace {

// Takes the place of a byte that cannot be decoded, so the text written out is valid UTF-8. One
// bad byte becomes three: EF BF BD.
constexpr char32_t kReplacement = 0xFFFD;

// The percent sign is in the set, so text that already holds escapes is escaped again and arrives
// as it was. Line breaks and bytes from 0x80 up are not, and pass unchanged.
bool isReserved(unsigned char c) {
  switch (c) {
    case '!':
    case '*':
    case '\'':
    case '(':
    case ')':
    case ';':
    case ':':
    case '@':
    case '&':
    case '+':
    case '=':
    case '$':
    case ',':
    case '/':
    case '?':
    case '%':
    case '#':
    case '[':
    case ']':
    case ' ':
    case '\\':
      return true;
    default:
      return false;
  }
}

bool cont(std::uint8_t b) {
  return (b & 0xC0) == 0x80;
}

// One character at p: the bytes it takes (> 0), or 0 when the n bytes there are the valid
// start of a longer one. A byte that cannot start or continue one is one replacement
// character.
std::size_t decode(const std::uint8_t* p, std::size_t n, char32_t& cp) {
  // n must be at least 1, as the first byte is read without a check. For C3 A9, cp starts as 3 and
  // becomes 3 * 64 + 0x29 = 0xE9.
  const std::uint8_t b = p[0];
  if (b < 0x80) {
    cp = b;
    return 1;
  }
  std::size_t need = 0;
  // The bounds apply to the second byte only. After E0 and F0 the raised lower bound refuses
  // overlong forms; after ED the lowered upper bound refuses surrogates, and after F4 it refuses
  // values above 10FFFF.
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
    cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    cp = b & 0x0F;
    if (b == 0xE0)
      lo = 0xA0;
    if (b == 0xED)
      hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    cp = b & 0x07;
    if (b == 0xF0)
      lo = 0x90;
    if (b == 0xF4)
      hi = 0x8F;
  } else {
    cp = kReplacement;
    return 1;
  }
  for (std::size_t i = 1; i <= need; ++i) {
    if (i >= n)
      return 0;
    const std::uint8_t c = p[i];
    if ((i == 1 && (c < lo || c > hi)) || (i > 1 && !cont(c))) {
      // Only the first byte is given up, and decoding starts again at the next. E2 82 41 thus
      // gives two replacements and then the letter A.
      cp = kReplacement;
      return 1;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  return need + 1;
}

std::size_t asciiRun(const std::uint8_t* p, std::size_t n) {
  std::size_t i = 0;
  while (i + 8 <= n) {
    // Copying the eight bytes avoids an unaligned read. The mask picks the top bit of each byte;
    // if one is set, the byte loop below finds where the run ends.
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    if (w & 0x8080808080808080ull)
      break;
    i += 8;
  }
  while (i < n && p[i] < 0x80)
    ++i;
  return i;
}

QString trimmedQ(const std::string& s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())).trimmed();
}

}  // namespace

std::string percentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (const char ch : text) {
    // A plain char may be negative, and the shift below would then give an index outside kHex. "a
    // b%" comes out as "a%20b%25".
    const auto c = static_cast<unsigned char>(ch);
    if (isReserved(c)) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

void appendUtf8(std::string& out, char32_t c) {
  // No check for surrogates or oversized values is made: LogTail passes only what decode accepted,
  // ASCII or the replacement. 20AC takes the third branch and becomes E2 82 AC.
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// ---- LogTail ------------------------------------------------------------------------------

void LogTail::push(char32_t c) {
  // head_ is the place after the newest character. While the ring grows that equals its size; once
  // full it is also the oldest entry, the next to be overwritten. finish relies on this in both
  // phases.
  if (ring_.size() < kWhole) {
    ring_.push_back(c);
    head_ = ring_.size() % kWhole;
  } else {
    ring_[head_] = c;
    head_ = head_ + 1 == kWhole ? 0 : head_ + 1;
  }
  ++count_;
}

// Raises the count as decoding would but stores nothing, which spares the ring work for characters
// that would be overwritten anyway.
void LogTail::countOnly(const std::uint8_t* p, std::size_t n) {
  char32_t cp = 0;
  std::size_t i = 0;
  while (i < n) {
    const std::size_t run = asciiRun(p + i, n - i);
    count_ += run;
    i += run;
    if (i == n)
      break;
    const std::size_t r = decode(p + i, n - i, cp);
    if (r == 0) {
      // Cut short by the ASCII byte that follows: each byte left is a character of its own.
      count_ += n - i;
      break;
    }
    ++count_;
    i += r;
  }
}

void LogTail::feed(const char* data, std::size_t size) {
  auto p = reinterpret_cast<const std::uint8_t*>(data);
  std::size_t n = size;
  char32_t cp = 0;
  // A character split over two pieces.
  while (pendingSize_ > 0 && n > 0) {
    pending_[pendingSize_++] = *p++;
    --n;
    std::size_t off = 0;
    // One new byte can settle several characters. With E2 82 pending, AC completes one, while 41
    // yields two replacements and an A.
    while (off < pendingSize_) {
      const std::size_t r = decode(pending_.data() + off, pendingSize_ - off, cp);
      if (r == 0)
        break;
      push(cp);
      off += r;
    }
    // An unfinished start moves to the front. E2 followed by C3 gives one replacement and leaves
    // C3 pending.
    std::memmove(pending_.data(), pending_.data() + off, pendingSize_ - off);
    pendingSize_ -= off;
  }
  // In a long piece only its last characters can be kept: the bytes before them are only
  // counted. The cut is made at an ASCII byte, where every decoding is in step, and leaves
  // at least kWhole characters (at most 4 bytes each) after it.
  if (n > 8 * kWhole) {
    std::size_t cut = n - 4 * kWhole;
    while (cut < n && p[cut] >= 0x80)
      ++cut;
    if (cut < n) {
      countOnly(p, cut);
      p += cut;
      n -= cut;
    }
  }
  while (n > 0) {
    if (const std::size_t run = asciiRun(p, n); run > 0) {
      // Only the run's last kWhole characters can still be kept.
      const std::size_t keep = run < kWhole ? run : kWhole;
      count_ += run - keep;
      for (const std::uint8_t* q = p + run - keep; q < p + run; ++q)
        push(*q);
      p += run;
      n -= run;
      continue;
    }
    const std::size_t r = decode(p, n, cp);
    if (r == 0) {
      // At most three bytes are left, since four always settle something, and pending_ is empty
      // here because the loop at the top has used it up.
      std::memcpy(pending_.data(), p, n);
      pendingSize_ = n;
      return;
    }
    push(cp);
    p += r;
    n -= r;
  }
}

std::string LogTail::finish() {
  // An unfinished character at the end: each of its bytes is one replacement.
  for (std::size_t i = 0; i < pendingSize_; ++i)
    push(kReplacement);
  pendingSize_ = 0;
  const std::size_t k = keptCount(count_);
  std::string out;
  // Leaves before the modulo below, which would divide by zero on an empty ring.
  if (k == 0)
    return out;
  out.reserve(k + k / 4);
  const std::size_t size = ring_.size();
  // Steps back k places from head_. With a size of 10, head_ at 3 and k of 4 it starts at 9 and
  // reads 9, 0, 1, 2, oldest first.
  std::size_t at = (head_ + size - k) % size;
  for (std::size_t i = 0; i < k; ++i) {
    appendUtf8(out, ring_[at]);
    at = at + 1 == size ? 0 : at + 1;
  }
  return out;
}

void LogTail::skip(std::uint64_t characters) {
  count_ += characters;
}

std::optional<std::string> LogTail::ofFile(const std::string& path) {
  // Without O_NONBLOCK, opening a named pipe would hang until something writes to it; the type
  // check below then turns it away. That check uses the open descriptor, so the path cannot change
  // in between.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0)
    return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  LogTail tail;
  // Only the end is read: kTailBytes hold more than the most that is ever kept. The bytes
  // before it count one character each, which is exact for the ASCII that logs are made
  // of and otherwise still keeps between kStep and kWhole - 1 characters of the end.
  const auto size = static_cast<std::uint64_t>(st.st_size);
  std::uint64_t offset = size > kTailBytes ? size - kTailBytes : 0;
  // The extra byte keeps the buffer from being empty for an empty file, where a read of zero bytes
  // would say nothing. Files above 1 MiB that are read whole take several rounds.
  std::vector<char> buffer(offset > 0 ? kTailBytes : std::min<std::uint64_t>(size + 1, 1 << 20));
  bool first = offset > 0;
  for (;;) {
    const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (got == 0)
      break;
    std::size_t from = 0;
    if (first) {
      // Into step with the characters: bytes that continue one begun before the cut are
      // counted, not decoded.
      first = false;
      // A UTF-8 character has at most three continuation bytes, so more than that cannot belong to
      // the one that was cut.
      while (from < 3 && from < static_cast<std::size_t>(got) &&
             (static_cast<unsigned char>(buffer[from]) & 0xC0) == 0x80)
        ++from;
      tail.skip(offset + from);
    }
    tail.feed(buffer.data() + from, static_cast<std::size_t>(got) - from);
    offset += static_cast<std::uint64_t>(got);
  }
  ::close(fd);
  return tail.finish();
}

// ---- The body and the request -------------------------------------------------------------

std::vector<std::string> logFiles() {
  // The order is fixed: constructBody pairs each path with the markers at the same index.
  return {"/Library/Application Support/HLVViewForMac/Halvane.log",
          "/Library/Application Support/HLVViewForMac/HalvaneView7.log",
          "/Library/Application Support/HLVForMac/HalvaneHost7.log",
          "/Library/Application Support/HLVViewForMac/HalvaneViewerFileTransfer.log",
          "/Library/Application Support/HLVForMac/HalvaneHostFileTransfer.log",
          "/Library/Application Support/HLVViewForMac/HLVViewerFTUtility.log",
          "/Library/Application Support/HLVForMac/HLVHostFTUtility.log"};
}

std::string constructBody(const ErrorReportForm& form,
                          const ErrorReportFacts& facts,
                          const std::vector<std::string>& logPaths) {
  static constexpr const char* kMarkers[7][2] = {
      {"<<<<< Main program log >>>>>\n", "\n<<<<< Main program log end >>>>>\n"},
      {"<<<<< Session log >>>>>\n", "\n<<<<< Session log end >>>>>\n"},
      {"<<<<< Host log >>>>>\n", "\n<<<<< Host log end >>>>>\n"},
      {"<<<<< File transfer log >>>>>\n", "\n<<<<< File transfer log end >>>>>\n"},
      {"<<<<< Host file transfer log >>>>>\n", "\n<<<<< Host file transfer log end >>>>>\n"},
      {"<<<<< Viewer transfer utility log >>>>>\n",
       "\n<<<<< Viewer transfer utility log end >>>>>\n"},
      {"<<<<< Host transfer utility log >>>>>\n", "\n<<<<< Host transfer utility log end >>>>>\n"},
  };
  const std::string twoLines = "\n\n";
  std::string b;
  b += Label::userFeedbackStartViewer;
  b += Label::feedbackAppVersion + facts.version + Label::releaseDate + facts.releaseDate + ")>>>" +
       twoLines;
  b += Label::userOS + facts.osVersion + twoLines;
  b += Label::isUserConnectToProxy;
  b += Label::userName + form.email + twoLines;
  b += Label::userPhoneNumber + form.contact + twoLines;
  b += Label::usertechnicalIssue + trimmedQ(form.description).toStdString() + twoLines;
  b += Label::connectedBrokers + facts.instantBroker + Label::unattendedBroker + facts.broker +
       twoLines;
  b += Label::userType + facts.userType + twoLines;
  b += Label::publicIp + facts.publicIp + twoLines;
  if (facts.configured)
    b += Label::hostDescription + facts.hostDescription + twoLines;
  b += Label::halvaneSuiteLogStart;
  for (std::size_t i = 0; i < 7; ++i) {
    b += kMarkers[i][0];
    // A shorter list, or a log that cannot be read, leaves an empty section, so all seven marker
    // pairs appear in every body. Paths after the seventh are ignored.
    if (i < logPaths.size()) {
      if (auto kept = LogTail::ofFile(logPaths[i]))
        b += *kept;
    }
    b += kMarkers[i][1];
  }
  return b;
}

std::string subjectExcerpt(const std::string& description) {
  // Counting graphemes keeps an accent with its letter at the cut. A text of 50 is used whole,
  // while one of 51 gives its first 50 and three dots.
  if (platform::text::graphemeCount(description) <= 50) {
    return QString::fromUtf8(description.data(), static_cast<qsizetype>(description.size()))
        .trimmed()
        .toStdString();
  }
  return platform::text::firstGraphemes(description, 50) + "...";
}

std::string requestText(const ErrorReportForm& form, const std::string& body) {
  std::string r;
  // Only the values are encoded; the labels and separators stay bare because they divide the
  // request into fields. A separator typed into the description would otherwise start a new field.
  r += Label::email + percentEncode(Label::supportEmailId) + kSeparator;
  r += Label::subject + percentEncode(Label::userFeedBackNew) +
       percentEncode(subjectExcerpt(form.description)) + kSeparator;
  r += Label::content + percentEncode(body) + kSeparator;
  r += Label::userEmail + percentEncode(form.email);
  return r;
}

}  // namespace viewer::errorreport
