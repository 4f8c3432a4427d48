/*
 * Turns the host's separated texts into bounded records and derives from them what monitor windows
 * and menus show. Texts are cut by split and read by integerValue, whose 32-bit bound lets later
 * code narrow or add the numbers without overflow. buildLayout joins the pieces: it finds the
 * origin shift, parses and moves each rectangle, cuts it to the desktop if that is known, and
 * attaches resolutions and a name. The functions keep no state between calls, and unreadable items
 * are left out rather than reported as errors.
 */
#include "session/features/monitors/HLVMonitorLayout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace session::monitors {

namespace {
constexpr std::int64_t kMaxValue = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kMinValue = std::numeric_limits<std::int32_t>::min();
}  // namespace

// Reading stops at the first character that is not a digit, so " -12px" gives -12 and "abc" gives
// 0. Numbers out of range end at the nearest 32-bit bound instead of wrapping.
std::int64_t integerValue(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' ||
                             text[i] == '\r'))
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // The bound is one above the maximum because the sign is applied later: 2147483648 must pass
    // unchanged to become the minimum when negative. Stopping right after it is exceeded keeps the
    // 64-bit value far from overflow, however many digits follow.
    if (value > kMaxValue + 1)
      break;  // held at the bound below; more digits change nothing
  }
  if (negative)
    return std::max(-value, kMinValue);
  return std::min(value, kMaxValue);
}

std::vector<std::string> split(const std::string& text, const std::string& separator) {
  std::vector<std::string> out;
  // An empty separator would be found at the same place forever, so the text comes back as one
  // piece.
  if (separator.empty()) {
    out.push_back(text);
    return out;
  }
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(separator, start);
    if (at == std::string::npos) {
      // The rest after the last separator is added even when empty, so the result has at least one
      // piece: "a**b" split at "*" gives "a", "" and "b", and "" gives one empty piece.
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, at - start));
    start = at + separator.size();
  }
}

std::string HLVResolution::stringOfResolution() const {
  // Three 64-bit numbers of at most 20 characters, one 32-bit number of at most 11, three stars
  // and the ending zero need 75 bytes, so nothing is cut off.
  char text[96];
  std::snprintf(text, sizeof text, "%lld*%lld*%lld*%d", static_cast<long long>(width),
                static_cast<long long>(height), static_cast<long long>(modeNum), displayId);
  return text;
}

// Only the number of fields can make an entry fail; a field without digits reads as 0 and fields
// after the fourth are ignored. "1920*1080*5*1" gives mode 5 on monitor 1 with the menu text "1920
// X 1080".
std::optional<HLVResolution> getResolObjectForString(const std::string& entry) {
  const auto fields = split(entry, "*");
  if (fields.size() < 4)
    return std::nullopt;
  HLVResolution r;
  r.width = integerValue(fields[0]);
  r.height = integerValue(fields[1]);
  r.modeNum = integerValue(fields[2]);
  r.displayId = static_cast<std::int32_t>(integerValue(fields[3]));
  r.menuRepresentation = std::to_string(r.width) + " X " + std::to_string(r.height);
  return r;
}

std::vector<HLVResolution> parsedResolutionString(const std::string& text) {
  std::vector<HLVResolution> out;
  if (text.empty())
    return out;
  std::size_t start = 0;
  // The limit counts entries that parsed, not pieces read. After the last piece, start becomes
  // size + 1 and ends the loop; a trailing comma gives one more empty piece, which does not parse.
  while (start <= text.size() && out.size() < kMaxResolutionsPerList) {
    std::size_t at = text.find(',', start);
    if (at == std::string::npos)
      at = text.size();
    if (auto r = getResolObjectForString(text.substr(start, at - start)))
      out.push_back(std::move(*r));
    start = at + 1;
  }
  return out;
}

// The all-monitors choices need an extended desktop, and splitView adds the second of them only
// then. Three monitors with both flags set give Monitor1 to Monitor3 and the two choices, five
// titles in all.
std::vector<std::string> monitorTitles(int count, bool extended, bool splitView) {
  std::vector<std::string> titles;
  if (count < 2)
    return titles;
  const int shown = std::min(count, kMaxMonitors);
  for (int i = 1; i <= shown; ++i)
    titles.push_back("Monitor" + std::to_string(i));
  if (extended) {
    titles.emplace_back(kAllMonitorsOneWindow);
    if (splitView)
      titles.emplace_back(kAllMonitorsMultipleWindows);
  }
  return titles;
}

int monitorNumberOfTitle(const std::string& title) {
  static const std::string kPrefix = "Monitor";
  if (title.size() <= kPrefix.size() || title.compare(0, kPrefix.size(), kPrefix) != 0)
    return 0;
  int n = 0;
  for (std::size_t i = kPrefix.size(); i < title.size(); ++i) {
    const char c = title[i];
    // Testing n before the multiplication keeps it within int: the largest value that still passes
    // is 1000000, which grows to at most 10000009. One character that is no digit makes the whole
    // title 0.
    if (c < '0' || c > '9' || n > 1000000)
      return 0;
    n = n * 10 + (c - '0');
  }
  return n;
}

std::optional<HLVScreenResols> parseRect(const std::string& item) {
  const auto fields = split(item, "*");
  if (fields.size() < 4)
    return std::nullopt;
  HLVScreenResols r;
  r.x = static_cast<std::int32_t>(integerValue(fields[0]));
  r.y = static_cast<std::int32_t>(integerValue(fields[1]));
  r.width = integerValue(fields[2]);
  r.height = integerValue(fields[3]);
  if (r.width <= 0 || r.height <= 0)
    return std::nullopt;
  return r;
}

std::pair<std::int64_t, std::int64_t> getMinOfXandYOrigin(const std::vector<std::string>& items,
                                                          int count) {
  std::int64_t minX = 0, minY = 0;
  // A negative count is raised to 0 before the cast, since it would otherwise become a huge
  // unsigned number and take in every item.
  const std::size_t n = std::min(items.size(), static_cast<std::size_t>(std::max(count, 0)));
  for (std::size_t i = 0; i < n; ++i) {
    const auto fields = split(items[i], "*");
    if (fields.size() < 4)
      continue;
    minX = std::min(minX, integerValue(fields[0]));
    minY = std::min(minY, integerValue(fields[1]));
  }
  return {minX, minY};
}

// Works on edges rather than sizes, so a part cut off on the left also shortens the width: x -100
// with width 300 in a picture 1920 wide gives x 0 and width 200. The edges are 64-bit because x
// plus width can exceed 32 bits. Rectangles that only touch the picture's border give nullopt.
std::optional<HLVScreenResols> clampToPicture(const HLVScreenResols& r,
                                              std::int64_t width,
                                              std::int64_t height) {
  const std::int64_t left = std::max<std::int64_t>(r.x, 0);
  const std::int64_t top = std::max<std::int64_t>(r.y, 0);
  const std::int64_t right = std::min<std::int64_t>(std::int64_t(r.x) + r.width, width);
  const std::int64_t bottom = std::min<std::int64_t>(std::int64_t(r.y) + r.height, height);
  if (right <= left || bottom <= top)
    return std::nullopt;
  HLVScreenResols out;
  out.x = static_cast<std::int32_t>(left);
  out.y = static_cast<std::int32_t>(top);
  out.width = right - left;
  out.height = bottom - top;
  return out;
}

std::vector<MonitorSpec> buildLayout(const std::vector<std::string>& layout,
                                     const std::vector<std::string>& resolutionItems,
                                     int count,
                                     std::int64_t desktopWidth,
                                     std::int64_t desktopHeight) {
  std::vector<MonitorSpec> out;
  const int n = std::clamp(count, 0, kMaxMonitors);
  // One shift for all monitors keeps their positions relative to each other: with x values of
  // -1920 and 0, minX is -1920 and they move to 0 and 1920.
  const auto [minX, minY] = getMinOfXandYOrigin(layout, n);
  for (int i = 0; i < n && static_cast<std::size_t>(i) < layout.size(); ++i) {
    auto rect = parseRect(layout[i]);
    if (!rect)
      continue;
    // minX and minY are never positive, so the shift moves every rectangle right and down.
    HLVScreenResols shifted = *rect;
    const std::int64_t x = std::int64_t(rect->x) - minX;
    const std::int64_t y = std::int64_t(rect->y) - minY;
    // Subtracting a negative minimum can push a coordinate past 32 bits; such a rectangle is left
    // out before the narrowing casts below.
    if (x > kMaxValue || y > kMaxValue)
      continue;
    shifted.x = static_cast<std::int32_t>(x);
    shifted.y = static_cast<std::int32_t>(y);
    if (desktopWidth > 0 && desktopHeight > 0) {
      auto inside = clampToPicture(shifted, desktopWidth, desktopHeight);
      if (!inside)
        continue;
      shifted = *inside;
    }
    MonitorSpec spec;
    // The number follows the item's place in the layout, not the number of records made, so a
    // skipped item leaves a gap and the later monitors keep their numbers.
    spec.screenNumber = i + 1;
    spec.bounds = shifted;
    const std::size_t resolutionIndex = static_cast<std::size_t>(i) + 3;
    if (resolutionItems.size() > resolutionIndex)
      spec.resolutions = parsedResolutionString(resolutionItems[resolutionIndex]);
    // Names follow the n rectangles in the same list: with two monitors, items 0 and 1 are
    // rectangles and items 2 and 3 their names. A missing name leaves deviceName empty, and a long
    // one is cut to 256 bytes.
    const std::size_t nameIndex = static_cast<std::size_t>(n) + static_cast<std::size_t>(i);
    if (layout.size() > nameIndex)
      spec.deviceName = layout[nameIndex].substr(0, 256);
    out.push_back(std::move(spec));
  }
  return out;
}

std::string monitorWindowTitle(const std::string& host, int monitor, const std::string& name) {
  std::string title = host + " - Monitor " + std::to_string(monitor);
  if (!name.empty())
    title += " - " + name;
  return title;
}

// One factor scales both sides, so the proportions hold. A 2000 x 1000 monitor in a visible frame
// of 1000 x 838 has 800 points of height left after the bars, so the factor is min(1, 0.5, 0.8) =
// 0.5 and the window becomes 1000 x 538.
HLVRect getScaledSizeOfView(std::int64_t width,
                            std::int64_t height,
                            bool fullScreen,
                            const HLVRect& screenFrame,
                            const HLVRect& visibleFrame) {
  constexpr float kBars = 38;  // title bar and toolbar
  const HLVRect& area = fullScreen ? screenFrame : visibleFrame;
  const float w = static_cast<float>(width);
  const float h = static_cast<float>(height);
  const float aw = static_cast<float>(area.width);
  const float ah = static_cast<float>(area.height) - (fullScreen ? 0 : kBars);
  float s = 1;
  // A size of zero or less skips the division and keeps the factor 1. The lower bound of 0 covers
  // an area less high than the bars, where ah is negative.
  if (w > 0 && h > 0)
    s = std::max(0.0f, std::min({1.0f, aw / w, ah / h}));
  HLVRect r;
  r.width = std::max(0.0f, w * s);
  r.height = std::max(0.0f, h * s) + (fullScreen ? 0 : kBars);
  r.x = std::floor(static_cast<float>(area.x) + (aw - static_cast<float>(r.width)) / 2);
  // With y up, two thirds of the spare height go below the window, which puts it above the middle:
  // 300 spare points leave 200 below and 100 above.
  r.y = std::floor(static_cast<float>(area.y) +
                   (static_cast<float>(area.height) - static_cast<float>(r.height)) * 2 / 3);
  std::printf("Scaled Size : {{%g, %g}, {%g, %g}} : %d\n", r.x, r.y, r.width, r.height,
              fullScreen ? 1 : 0);
  return r;
}

// With two monitors the image carries the number of the one not shown: current 1 gives "monitor2".
// From three on it carries the current number, but only up to 4; a fifth monitor gives nullopt and
// the button keeps its image.
std::optional<std::string> monitorIconFor(int monitors, int current) {
  if (monitors < 3) {
    if (monitors <= 1)
      return std::string("monitor1");
    if (current == 1)
      return std::string("monitor2");
    if (current == 2)
      return std::string("monitor1");
    return std::nullopt;
  }
  if (current >= 1 && current <= 4)
    return "arrow-monitor" + std::to_string(current);
  return std::nullopt;
}

}  // namespace session::monitors
