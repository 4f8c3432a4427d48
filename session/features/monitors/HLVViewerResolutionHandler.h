#pragma once
// The resolutions the host offers and the titles of the Monitors menu. The reader thread
// replaces the lists, the main thread reads them: every change builds new lists apart and
// swaps them in one step, so a reader sees the old lists or the new ones, never half.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "session/features/monitors/HLVMonitorLayout.h"

namespace session::monitors {

class HLVViewerResolutionHandler {
 public:
  struct Lists {
    std::vector<HLVResolution> screenOneResolArray;  // the shown monitor (or monitor 1)
    std::vector<HLVResolution> screenTwoResolArray;  // monitor 2 of an older host
    std::vector<std::string> monitorArray;           // the Monitors menu's titles
    bool isExtendedLocal = false;
  };

  static HLVViewerResolutionHandler& shared();

  std::shared_ptr<const Lists> lists() const;

  // Hosts with the extended set-up: every resolution goes to the first list.
  void setHostDimensionIntoStructNew(const std::string& text);
  // Older hosts: monitor 1's to the first list, monitor 2's to the second, others dropped.
  void setHostDimensionIntoStruct(const std::string& text);
  void setHostMonitorIntoStruct(int count, bool extended, bool splitView);
  // Both lists emptied, the first one filled with these.
  void resetScreenResolutionArrays(std::vector<HLVResolution> screenOne);

  // The record a menu text names for monitor 1 or 2 (the last one that matches).
  std::optional<HLVResolution> resolutionForMenu(const std::string& text, int screen) const;

  void resetForTests();

 private:
  void replace(const std::function<void(Lists&)>& change);

  mutable std::mutex mutex_;
  std::shared_ptr<const Lists> lists_ = std::make_shared<Lists>();
};

}  // namespace session::monitors
