// The host's screen layout (message 20) and monitor/resolution items (message 18) of any
// shape: the records stay inside the desktop they describe, and titles stay bounded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "session/features/monitors/HLVMonitorLayout.h"

using namespace session::monitors;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2)
    return 0;
  const int count = static_cast<std::int8_t>(data[0]);
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  // Layout and monitor texts are split apart by a '#' in the input.
  const auto at = text.find('#');
  const auto layout = split(text.substr(0, at), "||");
  const auto items = at == std::string::npos ? std::vector<std::string>{}
                                             : split(text.substr(at + 1), "||");
  const auto specs = buildLayout(layout, items, count);
  if (specs.size() > static_cast<std::size_t>(kMaxMonitors))
    std::abort();
  for (const auto& s : specs) {
    if (s.bounds.x < 0 || s.bounds.y < 0 || s.bounds.width <= 0 || s.bounds.height <= 0)
      std::abort();
    if (s.resolutions.size() > kMaxResolutionsPerList)
      std::abort();
    // What the renderer gets from any frame size lies inside that frame.
    if (auto c = clampToPicture(s.bounds, 5760, 1080)) {
      if (c->x < 0 || c->y < 0 || c->x + c->width > 5760 || c->y + c->height > 1080)
        std::abort();
    }
    (void)monitorWindowTitle("host", s.screenNumber, s.deviceName);
  }
  for (const auto& title : monitorTitles(count, true, true))
    (void)monitorNumberOfTitle(title);
  (void)monitorNumberOfTitle(text);
  (void)monitorIconFor(count, static_cast<std::int8_t>(data[1]));
  return 0;
}
