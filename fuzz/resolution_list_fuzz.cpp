// Resolution-list texts of any shape: bounded records, each with a menu text, and the
// handler's lists swapped whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "session/features/monitors/HLVViewerResolutionHandler.h"

using namespace session::monitors;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto list = parsedResolutionString(text);
  if (list.size() > kMaxResolutionsPerList)
    std::abort();
  auto& handler = HLVViewerResolutionHandler::shared();
  handler.setHostDimensionIntoStruct(text);
  handler.setHostDimensionIntoStructNew(text);
  for (const auto& r : list) {
    if (r.menuRepresentation.empty())
      std::abort();
    const auto chosen = handler.resolutionForMenu(r.menuRepresentation, 1);
    if (!chosen)
      std::abort();
    (void)chosen->stringOfResolution();
  }
  return 0;
}
