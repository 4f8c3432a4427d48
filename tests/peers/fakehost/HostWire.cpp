// Wire helpers of the fake host: the host-key answer, the LAN connection-type record, step
// names and the JSON form of a connection log.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>

#include "tests/peers/fakehost/FakeHost.h"

namespace halvane::test {
namespace {

// Indexed by the numeric value of HostStep, so the order must follow the enum and "done" must stay
// last: hostStepFromName searches up to HostStep::Done.
constexpr const char* kStepNames[] = {
    "accepted",       "record",       "initial-byte", "host-version",      "viewer-version",
    "challenge",      "answer",       "result",       "name-length",       "name",
    "monitor-length", "monitor-text", "block",        "resolution-header", "resolution-text",
    "done",
};

// UTF-8 to UTF-16 code units; a malformed sequence becomes U+FFFD, as a text view would
// show it.
std::u16string utf16(const std::string& s) {
  std::u16string out;
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    std::uint32_t cp = 0xFFFD;
    std::size_t len = 1;
    if (b < 0x80) {
      cp = b;
    } else if ((b & 0xE0) == 0xC0) {
      len = 2;
      cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3;
      cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4;
      cp = b & 0x07;
    } else {
      // A stray continuation byte or an impossible lead byte. Zero marks it as malformed and is
      // replaced by 1 below, so the loop still moves on.
      len = 0;
    }
    // A sequence cut off by the end of the string fails here, before its missing bytes are read.
    bool ok = len > 0 && i + len <= s.size();
    for (std::size_t k = 1; ok && k < len; ++k) {
      unsigned char c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80)
        ok = false;
      else
        cp = (cp << 6) | (c & 0x3F);
    }
    // Only the lead byte is skipped, and decoding resumes at the very next byte. E2 82 followed by
    // 'A' thus gives U+FFFD twice and then 'A'.
    if (!ok) {
      cp = 0xFFFD;
      len = 1;
    }
    // Code points beyond 16 bits become a surrogate pair. U+1F600 less 0x10000 is 0xF600; its
    // upper ten bits 0x3D give D83D and its lower ten bits 0x200 give DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}

std::string b64(const Bytes& data) {
  static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < data.size(); i += 3) {
    std::uint32_t v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out += table[v >> 18];
    out += table[(v >> 12) & 63];
    out += table[(v >> 6) & 63];
    out += table[v & 63];
  }
  // One or two bytes can be left over, and padding fills the group to four characters. The single
  // byte 'a' (0x61) yields the indexes 24 and 16, hence "YQ==". Empty input gives an empty string.
  if (i + 1 == data.size()) {
    std::uint32_t v = data[i] << 16;
    out += table[v >> 18];
    out += table[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == data.size()) {
    std::uint32_t v = (data[i] << 16) | (data[i + 1] << 8);
    out += table[v >> 18];
    out += table[(v >> 12) & 63];
    out += table[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// Reads a fixed-width field up to its first zero. Without a zero the whole width is the text;
// non-zero bytes after the zero are left out of it. Both cases are reported as faults but do not
// stop the parsing, and faults may be null. The field must lie inside raw, which parseLanRecord
// ensures by checking the size first.
std::string textField(const Bytes& raw,
                      std::size_t offset,
                      std::size_t width,
                      const char* name,
                      std::vector<std::string>* faults) {
  auto begin = raw.begin() + static_cast<std::ptrdiff_t>(offset);
  auto end = begin + static_cast<std::ptrdiff_t>(width);
  auto nul = std::find(begin, end, std::uint8_t{0});
  if (nul == end) {
    if (faults)
      faults->push_back(std::string("record field ") + name + " has no terminating zero");
  } else if (std::any_of(nul, end, [](std::uint8_t b) { return b != 0; })) {
    if (faults)
      faults->push_back(std::string("record field ") + name + " is not zero-filled");
  }
  return std::string(begin, nul);
}

}  // namespace

const char* hostStepName(HostStep step) {
  return kStepNames[static_cast<int>(step)];
}

// Compares with every step name exactly, case included; an unknown name gives nullopt.
std::optional<HostStep> hostStepFromName(const std::string& name) {
  for (int i = 0; i <= static_cast<int>(HostStep::Done); ++i) {
    if (name == kStepNames[i])
      return static_cast<HostStep>(i);
  }
  return std::nullopt;
}

// The answer is always 16 bytes. Each UTF-16 unit of the key is added to the challenge and only
// the low byte kept: 'A' (65) with challenge 200 is 265, stored as 9. Units past the sixteenth are
// ignored, and positions past the end of a short key stay zero, without the challenge added.
Bytes hostKeyAnswer(const std::string& keyUtf8, std::uint32_t challenge) {
  Bytes answer(16, 0);
  std::u16string key = utf16(keyUtf8);
  for (std::size_t i = 0; i < key.size() && i < answer.size(); ++i)
    answer[i] = static_cast<std::uint8_t>((static_cast<std::uint32_t>(key[i]) + challenge) & 0xFF);
  return answer;
}

LanRecord parseLanRecord(const Bytes& raw, int form, std::vector<std::string>* faults) {
  LanRecord r;
  r.form = form;
  r.raw = raw;
  // The form number is also the record's length in bytes, so this check keeps all the fixed
  // offsets below in range. A record that fails it comes back with just its form and raw bytes
  // filled in.
  if (raw.size() != static_cast<std::size_t>(form) || (form != 133 && form != 389 && form != 900)) {
    if (faults)
      faults->push_back("record of " + std::to_string(raw.size()) + " bytes for form " +
                        std::to_string(form));
    return r;
  }
  r.instantAccess = raw[0];
  r.bestProxy = textField(raw, 1, 128, "bestProxy", faults);
  r.constants = {raw[129], raw[130], raw[131]};
  r.hostKind = raw[132];
  // Each longer form extends the shorter one. 133 is 1 + 128 + 3 + 1, two more fields of 128 make
  // 389, and 256 + 127 + 128 on top of that make 900.
  if (form >= 389) {
    r.firstName = textField(raw, 133, 128, "firstName", faults);
    r.proxyTopic = textField(raw, 261, 128, "proxyTopic", faults);
  }
  if (form == 900) {
    r.hostOsName = textField(raw, 389, 256, "hostOsName", faults);
    r.hostOsPassword = textField(raw, 645, 127, "hostOsPassword", faults);
    r.trailing = textField(raw, 772, 128, "trailing", faults);
  }
  return r;
}

nlohmann::json toJson(const HostConnectionLog& log) {
  nlohmann::json j;
  j["relay"] = log.relay;
  j["reached"] = hostStepName(log.reached);
  j["setup_done"] = log.setupDone;
  j["closed"] = log.closed;
  j["closed_by_host"] = log.closedByHost;
  j["bytes_b64"] = b64(log.bytes);
  // Made an array explicitly, so that a log without units yields [] and not null.
  nlohmann::json units = nlohmann::json::array();
  for (const auto& u : log.units)
    units.push_back(u.size());
  j["unit_sizes"] = units;
  // The "record" key is absent when no record was logged, so a reader must test for it first.
  if (log.record) {
    const LanRecord& r = *log.record;
    j["record"] = {{"form", r.form},
                   {"instant_access", r.instantAccess},
                   {"best_proxy", r.bestProxy},
                   {"constants", {r.constants[0], r.constants[1], r.constants[2]}},
                   {"host_kind", r.hostKind},
                   {"first_name", r.firstName},
                   {"proxy_topic", r.proxyTopic},
                   {"host_os_name", r.hostOsName},
                   {"host_os_password", r.hostOsPassword},
                   {"trailing", r.trailing}};
  }
  j["initial_byte"] = log.initialByte;
  j["viewer_version"] = log.viewerVersion;
  j["viewer_major"] = log.viewerMajor;
  j["viewer_minor"] = log.viewerMinor;
  // Binary data goes out as base64 because JSON strings hold text. The expected answer sits beside
  // the received one so that the two can be compared from the log alone.
  j["answer_b64"] = b64(log.answer);
  j["expected_answer_b64"] = b64(log.expectedAnswer);
  j["result"] = log.result;
  j["session_bytes_b64"] = b64(log.sessionBytes);
  j["frames_sent"] = log.framesSent;
  j["stream_done"] = log.streamDone;
  j["web_ids_sent"] = log.webIdsSent;
  j["host_info_sent"] = log.hostInfoSent;
  j["faults"] = log.faults;
  return j;
}

std::string toBase64(const Bytes& data) {
  return b64(data);
}

}  // namespace halvane::test
