#pragma once
// What the window code and the monitor renderer need of a monitor container of the
// multi-monitor controller (the session features implement it): the monitor's rectangle
// on the host desktop, its number, and its window (none for monitor 1, which the main
// session window shows).
#include <string>

#include "session/engine/state/HLVFeatureServices.h"  // HLVScreenResols

namespace session {

class HLVDualWindowVC;

class HLVContainerWindowLink {
 public:
  virtual ~HLVContainerWindowLink() = default;
  virtual HLVScreenResols boundInfo() const = 0;
  virtual int screenNumber() const = 0;
  virtual HLVDualWindowVC* windowUI() const = 0;
  virtual std::string deviceName() const { return {}; }
  virtual bool isOriginalDisplay() const { return false; }
  virtual void setIsOriginalDisplay(bool) {}
};

}  // namespace session
