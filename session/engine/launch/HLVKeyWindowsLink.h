#pragma once
// The application delegate's windows that the session features draw: the web launcher's
// personal-key prompt, the key re-entry window of a refused key, and the progress window of
// a web launch. The delegate keeps the decisions; these only show and read.
#include <string>

namespace session {

class HLVKeyWindowsLink {
 public:
  virtual ~HLVKeyWindowsLink() = default;

  // ---- Web launcher's prompt ----
  // Brings an open prompt for this machine id to the front; false when there is none.
  virtual bool raisePromptForMachineId(const std::string& machineId) = 0;
  // Shows the prompt titled with the host name, identified by the machine id.
  virtual void showPrompt(const std::string& machineId, const std::string& title) = 0;
  virtual std::string promptKey() const = 0;
  virtual std::string promptIdentifier() const = 0;
  virtual void setPromptError(const std::string& text) = 0;
  virtual void closePrompt() = 0;

  // ---- Key re-entry window ----
  struct KeyWindowLook {
    std::string hostName;
    bool infoButtonHidden = false;
    std::string message;
    bool messageRed = false;
  };
  virtual void showKeyWindow(const KeyWindowLook& look) = 0;
  virtual std::string keyWindowKey() const = 0;
  // The red line under the entry (empty hides it).
  virtual void setValidation(const std::string& text) = 0;
  virtual void setMessageRed(bool red) = 0;
  // OK is enabled: the window is asking for a key.
  virtual bool keyWindowAsking() const = 0;
  virtual void closeKeyWindow() = 0;

  // ---- Web launch progress window ----
  virtual void startShowingProgress(const std::string& machineId) = 0;
  virtual void setProgressContent(const std::string& text) = 0;
  virtual void closeProgress() = 0;
};

}  // namespace session
