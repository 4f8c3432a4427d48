#pragma once
// Switching this computer's host role. The host-side suite, a separate program, does the
// hosting; we record the switch in the shared preference file and tell the suite over the
// bus. On top of that: turning always-on access off (the back end is told this computer is
// offline, a running session is closed, the user is asked first when the user started it).
// Every class that needs the switch derives from the protocol; they all run the same code.
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

namespace viewer {

// What the switch needs from the windows above it. The shell fills these in at start; each
// is optional, and one left empty is treated as "not there".
struct HLVHostServiceHooks {
  std::function<QWidget*()> mainWindow;  // the window the confirmation sheet goes on
  std::function<bool()> hostListExists;
  // Takes the named computer's row out of the host list (on the main queue).
  std::function<void(const std::optional<std::string>& hostName)> removeHostNamed;
  std::function<bool()> isInSession;  // a remote session into this computer runs
  std::function<void()> terminate;
  // The provide-one-time-access pane, when it is the visible pane, shows its enable screen.
  std::function<void()> showInstantEnableScreenIfVisible;

  static HLVHostServiceHooks& shared();
};

class HLVRemoteAccessConfigProtocol {
 public:
  virtual ~HLVRemoteAccessConfigProtocol() = default;

  // Records the host service as on and tells the suite ("EnableAction").
  void enableHalvaneService();
  // Records it as off and tells the suite ("DisableAction" with whether one-time access is
  // on, as an integer).
  void disableHalvaneService();
  // Always-on access off: at once when the back end removed this computer, after the user's
  // confirmation otherwise. Does nothing offline or while a switch-off is under way. Any
  // thread: the work runs on the main queue.
  void disableAccess(bool hostRemoved);
  // Always-on access off without asking; ends the program afterwards with shouldQuit.
  void disableRemoteAccess(bool shouldQuit);

  // The pause between the back end's answer and the switch itself, which gives the suite
  // time to let go of the session it was asked to stop.
  static constexpr int kSwitchPauseMs = 1000;
  // How long a quit waits for the back end to hear that this computer goes offline.
  static constexpr int kQuitAnswerWaitMs = 5000;
};

namespace remoteaccess {
// The default personal key an organisation administrator gets back when always-on access
// goes off: the first five characters of the host proxy topic (all of a shorter one).
std::optional<std::string> defaultPersonalKey(const std::optional<std::string>& proxyTopicHost,
                                              std::size_t length = 5);
}  // namespace remoteaccess

}  // namespace viewer
