/*
 * Fetches the launch text, decodes it to a JSON object and copies its keys into the launch state.
 * readLaunchText tags the text with its source, decodeLaunchArgument picks the decoding by that
 * tag, and applyLaunchObject hands the values to the state's setters. Bad input gives nullopt or
 * an empty object on this path instead of an exception, so callers have to test the result. Two
 * helpers stand beside the path: the process's age, worked out from the kernel's record, and a
 * version comparison that decides on the power options.
 */
#include "session/engine/launch/HLVLaunchArgument.h"

#include <QString>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include <time.h>
#include <unistd.h>

#include "session/engine/state/HLVViewerAppInitializer.h"
#include "session/engine/util/HLVUtf8.h"

namespace session {

namespace {

// Gives -1 for a character that is no hex digit; percentDecodeUtf8 tests for it before it combines
// two digits.
int hexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

}  // namespace

// Expects UTF-8, since QString puts replacement characters in place of bytes that are not. A text
// of white space alone comes back empty.
std::string trimmedUnicode(const std::string& text) {
  // The main program trims host names by Unicode white space; so must the name the abort
  // is matched against.
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))
      .trimmed()
      .toStdString();
}

std::optional<std::string> percentDecodeUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Both digits must follow the sign: for "%7" i + 2 is 2 and the size is 2, so it fails, while
    // "%7B" has size 3 and passes.
    if (i + 2 >= text.size())
      return std::nullopt;
    const int hi = hexValue(text[i + 1]);
    const int lo = hexValue(text[i + 2]);
    if (hi < 0 || lo < 0)
      return std::nullopt;
    // One escape gives one byte, not one character: "%C3" becomes 12 * 16 + 3 = 195, the first
    // half of a two-byte letter. That is why validity is checked on the finished text and not
    // here.
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  if (!isValidUtf8(out))
    return std::nullopt;
  return out;
}

nlohmann::json decodeLaunchArgument(const LaunchText& launch) {
  std::optional<std::string> decoded;
  if (launch.source == LaunchSource::Argument) {
    // percentDecodeUtf8 checks the UTF-8 of its own result; raw text needs the separate check in
    // the other branch.
    decoded = percentDecodeUtf8(launch.text);
  } else if (isValidUtf8(launch.text)) {
    decoded = launch.text;
  }
  if (!decoded)
    return nlohmann::json::object();
  // With exceptions off, a syntax error comes back as a discarded value, which the next test turns
  // into an empty object.
  auto parsed = nlohmann::json::parse(*decoded, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object())
    return nlohmann::json::object();
  return parsed;
}

namespace {

// One line from fd, without its line end; nullopt when it is longer than the cap. Stops
// at the first line end even when more bytes follow or the writer keeps the pipe open.
std::optional<std::string> readOneLine(int fd) {
  std::string line;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    // A signal may interrupt the read before any byte arrives; that is no end of input, so the
    // read is repeated.
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;  // end of input (or an error): what arrived is the record
    const char* end =
        static_cast<const char*>(std::memchr(chunk, '\n', static_cast<std::size_t>(n)));
    line.append(chunk, end ? static_cast<std::size_t>(end - chunk) : static_cast<std::size_t>(n));
    // Tested after each chunk, so the buffer passes the cap by one chunk at most. The "\n" is not
    // counted, but a "\r" before it is, because it is removed after the loop.
    if (line.size() > kMaxLaunchTextBytes)
      return std::nullopt;
    if (end)
      break;
  }
  if (!line.empty() && line.back() == '\r')
    line.pop_back();
  return line;
}

}  // namespace

std::optional<std::chrono::milliseconds> processAgeFromStat(const std::string& statText,
                                                            std::int64_t nowSinceBootNs,
                                                            long ticksPerSecond) {
  // The command name in parentheses may itself hold spaces and parentheses: the fields
  // start after the last ")". The start time is the 22nd field, the 20th after the name.
  const auto close = statText.rfind(')');
  if (close == std::string::npos || ticksPerSecond <= 0)
    return std::nullopt;
  std::istringstream fields(statText.substr(close + 1));
  std::string field;
  // The state letter after the name is field 3, so nineteen reads pass over fields 3 to 21 and the
  // next read takes field 22.
  for (int i = 0; i < 19 && (fields >> field); ++i) {
  }
  unsigned long long ticks = 0;
  // A negative number read into an unsigned type wraps round to a huge one; the bound turns it
  // away together with other absurd values.
  if (!(fields >> ticks) || ticks > (1ULL << 50))
    return std::nullopt;
  // Ticks to nanoseconds: 500 ticks at 100 a second are 5e9 ns, so at 6e9 ns the process is 1000
  // ms old.
  const long double startNs = static_cast<long double>(ticks) * 1e9L / ticksPerSecond;
  if (startNs > static_cast<long double>(nowSinceBootNs))
    return std::nullopt;
  return std::chrono::milliseconds(
      static_cast<std::int64_t>((static_cast<long double>(nowSinceBootNs) - startNs) / 1e6L));
}

// Each failure ends in zero: an unreadable record, a failing clock, or a record that
// processAgeFromStat rejects.
std::chrono::milliseconds processAge() {
  std::ifstream stat("/proc/self/stat");
  std::string text;
  std::getline(stat, text);
  timespec now{};
  if (text.empty() || clock_gettime(CLOCK_BOOTTIME, &now) != 0)
    return std::chrono::milliseconds(0);
  // The boot-time clock goes on counting during suspend, as the kernel's start time does, so the
  // two can be subtracted. If sysconf fails it returns -1, which processAgeFromStat refuses as a
  // tick rate.
  const auto age = processAgeFromStat(
      text, static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec, sysconf(_SC_CLK_TCK));
  return std::clamp(age.value_or(std::chrono::milliseconds(0)), std::chrono::milliseconds(0),
                    std::chrono::milliseconds(std::chrono::seconds(1)));
}

std::optional<LaunchText> readLaunchText(int argc, char** argv, int inputFd) {
  if (argc < 2 || argv[1] == nullptr)
    return std::nullopt;
  // Just the exact text "-" selects standard input; anything else is taken as the launch text
  // itself.
  if (std::string(argv[1]) == "-") {
    auto line = readOneLine(inputFd);
    if (!line)
      return std::nullopt;
    return LaunchText(std::move(*line), LaunchSource::StandardInput);
  }
  std::string text = argv[1];
  if (text.size() > kMaxLaunchTextBytes)
    return std::nullopt;
  return LaunchText(std::move(text), LaunchSource::Argument);
}

int compareVersionsNumerically(const std::string& a, const std::string& b) {
  // Digit runs compare as numbers, everything else character by character.
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const bool da = std::isdigit(static_cast<unsigned char>(a[i]));
    const bool db = std::isdigit(static_cast<unsigned char>(b[j]));
    if (da && db) {
      std::size_t ei = i, ej = j;
      // Leading zeros carry no value and are skipped, so "07" equals "7". A run of zeros is left
      // with length 0 and still moves the index on.
      while (ei < a.size() && a[ei] == '0')
        ++ei;
      while (ej < b.size() && b[ej] == '0')
        ++ej;
      std::size_t ni = ei, nj = ej;
      while (ni < a.size() && std::isdigit(static_cast<unsigned char>(a[ni])))
        ++ni;
      while (nj < b.size() && std::isdigit(static_cast<unsigned char>(b[nj])))
        ++nj;
      const std::size_t la = ni - ei, lb = nj - ej;
      // Without leading zeros the longer run is the larger number: 10 beats 4 in "7.10.0" against
      // "7.4.5". Runs of equal length can be compared as text, so no number is too long to handle.
      if (la != lb)
        return la < lb ? -1 : 1;
      const int c = a.compare(ei, la, b, ej, lb);
      if (c != 0)
        return c < 0 ? -1 : 1;
      i = ni;
      j = nj;
    } else {
      if (a[i] != b[j])
        return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
      ++i;
      ++j;
    }
  }
  // One text has run out and all before it was equal, so the longer one is greater: "7.4.5b" comes
  // after "7.4.5", and "7.4" before it.
  if (i < a.size())
    return 1;
  if (j < b.size())
    return -1;
  return 0;
}

bool isPowerOptionNeeded(const nlohmann::json& object) {
  const auto it = object.find("host_version");
  // A version that is null or not a text counts like a missing one.
  if (it == object.end() || !it->is_string())
    return true;
  return compareVersionsNumerically(it->get<std::string>(), "7.4.5") >= 0;
}

void applyLaunchObject(const nlohmann::json& object,
                       HLVViewerAppInitializer& state,
                       const std::function<void(const std::string&)>& log) {
  enum class Form { Plain, DecodedAgain, DecodedAgainTrimmed, Trimmed };
  // Handles one text key. A missing or null key leaves the state untouched without a log line; a
  // wrong kind is logged by key name alone.
  auto text = [&](const char* key, Form form, auto setter) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
      return;
    if (!it->is_string()) {
      log(std::string("launch key \"") + key + "\" is not a text; ignored");
      return;
    }
    std::string value = it->get<std::string>();
    if (form == Form::DecodedAgain || form == Form::DecodedAgainTrimmed) {
      // The whole value is decoded or none of it: "%25%" stays as it is because its last sign is
      // malformed.
      if (auto decoded = percentDecodeUtf8(value)) {
        value = std::move(*decoded);
      } else {
        log(std::string("launch key \"") + key + "\" is not percent-encoded; kept as given");
      }
    }
    if (form == Form::DecodedAgainTrimmed || form == Form::Trimmed)
      value = trimmedUnicode(value);
    (state.*setter)(std::move(value));
  };
  using S = HLVViewerAppInitializer;
  text("host_name", Form::DecodedAgainTrimmed, &S::setConnectedHostName);
  text("user_name", Form::Plain, &S::setUserName);
  text("password", Form::Plain, &S::setPassword);
  text("host_key", Form::DecodedAgain, &S::setV_hostKey);
  text("session_type", Form::Plain, &S::setSessionType);
  text("viewer_token", Form::Plain, &S::setViewerToken);
  text("proxy_topic", Form::Plain, &S::setProxyTopic);
  text("connection_broker", Form::Plain, &S::setConnectionBroker);
  text("host_ip", Form::Plain, &S::setIpAddressOfHost);
  text("host_os", Form::Plain, &S::setOsOfHost);
  text("host_version", Form::Plain, &S::setVersionOfHost);
  text("owner_topicid", Form::Plain, &S::setOwnerTopicId);
  text("host_machineid", Form::Plain, &S::setConnectedHostMachineId);
  text("host_osversion", Form::Plain, &S::setHostOSVersion);
  text("host_publicip", Form::Plain, &S::setHostPublicIP);
  text("hostOsname", Form::DecodedAgainTrimmed, &S::setHostOsName);
  text("hostOspass", Form::Plain, &S::setHostOsPwd);
  // Counts all keys of the object, known or not, and guards both proxy keys below.
  if (object.size() > 17) {
    const auto it = object.find("host_proxies");
    if (it != object.end() && !it->is_null()) {
      if (it->is_array()) {
        std::vector<std::string> proxies;
        for (const auto& entry : *it) {
          if (entry.is_string()) {
            proxies.push_back(entry.get<std::string>());
          } else {
            log("launch key \"host_proxies\" holds an entry that is not a text; skipped");
          }
        }
        state.setProxyArray(std::move(proxies));
      } else {
        log("launch key \"host_proxies\" is not a list; ignored");
      }
    }
    text("host_withproxy", Form::Plain, &S::setIsHostUpdatedProxy);
  }
}

}  // namespace session
