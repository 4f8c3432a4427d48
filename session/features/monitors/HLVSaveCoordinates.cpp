/*
 * Stores the rectangles of the monitor windows in a property list, as one array per machine id,
 * and reads them back. Saving turns each rectangle into a dictionary and replaces that host's
 * array; reading reverses this, then narrows the array to one monitor's rectangle and to whether
 * it can be seen on a present screen. Nothing is cached here, so each lookup reads the file again.
 * The array calls take the machine id from the caller, while the single-monitor ones use the
 * connected host's.
 */
#include "session/features/monitors/HLVSaveCoordinates.h"

#include "platform/store/PlistFile.h"
#include "platform/system/Paths.h"
#include "platform/ui/Screens.h"
#include "session/engine/util/HLVLogger.h"

namespace session::monitors {

namespace {
using platform::store::PlistFile;
using platform::store::PropertyList;

// All four keys must be present and numeric, otherwise there is no rectangle at all rather than a
// partly filled one.
std::optional<HLVRect> rectFrom(const PropertyList& value) {
  if (!value.isDict())
    return std::nullopt;
  HLVRect r;
  const std::pair<const char*, double*> fields[] = {
      {"X", &r.x}, {"Y", &r.y}, {"Width", &r.width}, {"Height", &r.height}};
  for (const auto& [key, out] : fields) {
    const PropertyList* v = value.find(key);
    if (!v)
      return std::nullopt;
    // A whole number is accepted as well as a real, so a width stored as the integer 800 reads as
    // 800.0.
    if (auto real = v->asReal())
      *out = *real;
    else if (auto whole = v->asInteger())
      *out = static_cast<double>(*whole);
    else
      return std::nullopt;
  }
  return r;
}

PropertyList rectValue(const HLVRect& r) {
  auto d = PropertyList::dict();
  d.set("X", PropertyList(r.x));
  d.set("Y", PropertyList(r.y));
  d.set("Width", PropertyList(r.width));
  d.set("Height", PropertyList(r.height));
  return d;
}

void log(const std::string& line) {
  HLVLogger::instanceViewer().logString(line);
}

std::string describe(const std::vector<HLVRect>& rects) {
  std::string text = "(";
  for (const auto& r : rects) {
    text += " {{" + std::to_string(r.x) + ", " + std::to_string(r.y) + "}, {" +
            std::to_string(r.width) + ", " + std::to_string(r.height) + "}}";
  }
  return text + " )";
}
}  // namespace

std::string HLVSaveCoordinates::filePath() {
  return platform::Paths::resolve(
      "/Library/Application Support/HLVForMac/SplitWindow_Coordinates.plist");
}

std::optional<std::vector<HLVRect>> HLVSaveCoordinates::previousCoordinatesForMachine(
    const std::string& machineId) {
  const auto read = PlistFile(filePath(), 0600).read();
  if (read.status == PlistFile::ReadStatus::Unparseable) {
    log("split-window coordinates file unreadable: left as it is");
    return std::nullopt;
  }
  if (read.status != PlistFile::ReadStatus::Ok)
    return std::nullopt;
  const PropertyList* entry = read.root.find(machineId);
  const PropertyList::Array* array = entry ? entry->asArray() : nullptr;
  // An empty array counts as nothing saved, so a returned list has at least one entry.
  if (!array || array->empty())
    return std::nullopt;
  std::vector<HLVRect> rects;
  for (const auto& value : *array) {
    // A damaged entry keeps its place as a null rectangle: the others still address
    // their monitors.
    rects.push_back(rectFrom(value).value_or(HLVRect{}));
  }
  return rects;
}

bool HLVSaveCoordinates::setPreviousCoordinatesForMachine(const std::string& machineId,
                                                         const std::vector<HLVRect>& rects) {
  if (machineId.empty())
    return false;
  log("setpath :" + describe(rects));
  PropertyList::Array array;
  for (const auto& r : rects)
    array.push_back(rectValue(r));
  // The change is made inside update, on the root it hands over, so the entries of other machine
  // ids are carried along.
  const auto result = PlistFile(filePath(), 0600).update([&](PropertyList& root) {
    root.set(machineId, PropertyList(std::move(array)));
    return true;
  });
  if (result == PlistFile::UpdateResult::Unparseable) {
    log("split-window coordinates file unreadable: nothing saved");
    return false;
  }
  // Unchanged counts as success: the file already holds these rectangles.
  return result == PlistFile::UpdateResult::Written || result == PlistFile::UpdateResult::Unchanged;
}

// Monitor 2 reads entry 1; with two rectangles saved, monitor 3 has none. Numbers below 1 are
// refused before the subtraction, which would otherwise wrap around as an unsigned index.
std::optional<HLVRect> HLVSaveCoordinates::getRectForMonitor(int monitor) {
  if (monitor < 1)
    return std::nullopt;
  const auto rects = previousCoordinatesForMachine(
      HLVViewerAppInitializer::sharedHLVViewerAppInitializer().connectedHostMachineId());
  if (!rects || static_cast<std::size_t>(monitor) > rects->size())
    return std::nullopt;
  const HLVRect r = (*rects)[static_cast<std::size_t>(monitor) - 1];
  if (r.width <= 0 || r.height <= 0)
    return std::nullopt;  // the null rectangle of a window that had none
  return r;
}

bool HLVSaveCoordinates::isWindowRectIsInScreentRect(const HLVRect& rect) {
  const platform::ui::ScreenRect r{rect.x, rect.y, rect.width, rect.height};
  for (const auto& screen : platform::ui::Screens::screens()) {
    const auto& v = screen.visibleFrame;
    // Frames are y-up, so the top edge is y + height: for x 50, y 100 and height 300 the corner
    // tested is (50, 400). One matching screen is enough.
    if (v.contains(r.x, r.y + r.height) || v.intersects(r))
      return true;
  }
  return false;
}

bool HLVSaveCoordinates::shouldReadSavedCoordinatesForMonitor(int monitor, bool splitMode) {
  // Outside split mode the answer is no without touching the file.
  if (!splitMode)
    return false;
  const auto rect = getRectForMonitor(monitor);
  return rect && isWindowRectIsInScreentRect(*rect);
}

}  // namespace session::monitors
