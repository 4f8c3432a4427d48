#pragma once
// Reading the session parameters handed to the program: percent-encoded JSON in the
// first argument (outside launchers), or one line of raw JSON on standard input when the
// argument is "-" (our main program, so that tokens never sit on a command line).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace session {

class HLVViewerAppInitializer;

// Longest launch text accepted; a longer one is treated as no argument at all.
inline constexpr std::size_t kMaxLaunchTextBytes = 1 << 20;

// Percent-decoding with UTF-8: fails on a malformed escape or when the result is not
// valid UTF-8 (the caller then has no text, as with the platform decoder).
std::optional<std::string> percentDecodeUtf8(const std::string& text);

// Where the launch text came from, which decides how it is decoded.
enum class LaunchSource {
  Argument,       // percent-encoded JSON
  StandardInput,  // raw JSON: a "%" in a value is a "%", never an escape
};

struct LaunchText {
  LaunchText(std::string t, LaunchSource s = LaunchSource::Argument)  // NOLINT: implicit
      : text(std::move(t)), source(s) {}
  std::string text;
  LaunchSource source;
};

// The decoded launch object. A text that does not decode or parse, or whose JSON is not
// an object, counts as an object with no keys.
nlohmann::json decodeLaunchArgument(const LaunchText& launch);

// The launch text: argv[1], or one line read from inputFd when argv[1] is "-". Standard
// input is read up to the first line end only, so a writer that keeps its end open does
// not hold the program up. nullopt when there is no argument, or the text is longer than
// kMaxLaunchTextBytes.
std::optional<LaunchText> readLaunchText(int argc, char** argv, int inputFd);

// How long the process had run at nowSinceBootNs (the boot-time clock), read from the
// kernel's /proc/<pid>/stat text, whose start time counts clock ticks since boot. nullopt
// when the text does not parse or the start lies after now.
std::optional<std::chrono::milliseconds> processAgeFromStat(const std::string& statText,
                                                            std::int64_t nowSinceBootNs,
                                                            long ticksPerSecond);

// This process's age now: the loading of its libraries and their set-up before main()
// included. Zero when unknown, never more than a second.
std::chrono::milliseconds processAge();

// Trims Unicode white space (line ends, no-break and ideographic spaces included) from
// both ends of a UTF-8 text.
std::string trimmedUnicode(const std::string& text);

// Dotted versions compared number by number ("7.10.0" > "7.4.5"): <0, 0, >0.
int compareVersionsNumerically(const std::string& a, const std::string& b);

// Copies the launch keys into the launch state in the documented order. "host_proxies"
// and "host_withproxy" are read only from objects of 18 keys or more. A value of the wrong
// kind is ignored and reported through log (which never receives a value, only key names).
void applyLaunchObject(const nlohmann::json& object,
                       HLVViewerAppInitializer& state,
                       const std::function<void(const std::string&)>& log);

// Whether the host supports power options: version >= "7.4.5"; a missing version counts
// as equal.
bool isPowerOptionNeeded(const nlohmann::json& object);

}  // namespace session
