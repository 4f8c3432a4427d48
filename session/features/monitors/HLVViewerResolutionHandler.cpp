/*
 * Holds the host's resolutions, menu titles and extended flag as one read-only snapshot behind a
 * shared pointer. Each setter prepares its values first, then has replace() apply them to a copy
 * and swap that in. Readers take the pointer through lists() and may keep using their snapshot
 * after a swap.
 */
#include "session/features/monitors/HLVViewerResolutionHandler.h"

#include <functional>

namespace session::monitors {

HLVViewerResolutionHandler& HLVViewerResolutionHandler::shared() {
  static HLVViewerResolutionHandler instance;
  return instance;
}

std::shared_ptr<const HLVViewerResolutionHandler::Lists> HLVViewerResolutionHandler::lists()
    const {
  std::lock_guard lock(mutex_);
  return lists_;
}

void HLVViewerResolutionHandler::replace(const std::function<void(Lists&)>& change) {
  // The copy and the swap take the lock separately, so changes must come from one thread at a
  // time; otherwise the later swap would discard the earlier change.
  auto next = std::make_shared<Lists>(*lists());
  change(*next);
  std::lock_guard lock(mutex_);
  lists_ = std::move(next);
}

void HLVViewerResolutionHandler::setHostDimensionIntoStructNew(const std::string& text) {
  auto parsed = parsedResolutionString(text);
  replace([&](Lists& l) {
    l.screenOneResolArray = std::move(parsed);
    l.screenTwoResolArray.clear();
  });
}

void HLVViewerResolutionHandler::setHostDimensionIntoStruct(const std::string& text) {
  std::vector<HLVResolution> one, two;
  for (auto& r : parsedResolutionString(text)) {
    if (r.displayId == 1)
      one.push_back(std::move(r));
    else if (r.displayId == 2)
      two.push_back(std::move(r));
  }
  replace([&](Lists& l) {
    l.screenOneResolArray = std::move(one);
    l.screenTwoResolArray = std::move(two);
  });
}

void HLVViewerResolutionHandler::setHostMonitorIntoStruct(int count, bool extended, bool splitView) {
  auto titles = monitorTitles(count, extended, splitView);
  replace([&](Lists& l) {
    l.isExtendedLocal = extended;
    l.monitorArray = std::move(titles);
  });
}

void HLVViewerResolutionHandler::resetScreenResolutionArrays(std::vector<HLVResolution> screenOne) {
  replace([&](Lists& l) {
    l.screenOneResolArray = std::move(screenOne);
    l.screenTwoResolArray.clear();
  });
}

std::optional<HLVResolution> HLVViewerResolutionHandler::resolutionForMenu(const std::string& text,
                                                                           int screen) const {
  // Holding the snapshot keeps `candidates` valid even if a setter swaps the lists during the
  // search.
  const auto l = lists();
  const std::vector<HLVResolution>* candidates = nullptr;
  // With the extended set-up screens 1 and 2 both search the first list. Otherwise screen 2 has
  // its own, and a screen such as 3 finds nothing.
  if ((l->isExtendedLocal && (screen == 1 || screen == 2)) || screen == 1)
    candidates = &l->screenOneResolArray;
  else if (!l->isExtendedLocal && screen == 2)
    candidates = &l->screenTwoResolArray;
  if (!candidates)
    return std::nullopt;
  std::optional<HLVResolution> chosen;
  for (const auto& r : *candidates) {
    if (r.menuRepresentation == text)
      chosen = r;
  }
  return chosen;
}

void HLVViewerResolutionHandler::resetForTests() {
  std::lock_guard lock(mutex_);
  lists_ = std::make_shared<Lists>();
}

}  // namespace session::monitors
