#pragma once
// What the main window's pane switcher asks of the sign-in pane, which lives in a library
// above it: the message to show on arrival, and whether its single sign-on child is in the
// middle of loading (the pane is then kept rather than made anew).
#include <optional>
#include <string>

namespace viewer {

class HLVLoginPaneLink {
 public:
  virtual ~HLVLoginPaneLink() = default;
  virtual void setErrorToDisplay(const std::optional<std::string>& message) = 0;
  virtual std::optional<std::string> errorToDisplay() const = 0;
  // True while the single sign-on child exists and is loading.
  virtual bool isSSOChildLoading() const = 0;
};

}  // namespace viewer
