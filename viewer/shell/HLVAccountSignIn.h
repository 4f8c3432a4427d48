#pragma once
// The account's sign-in duties while the program runs signed in: the sign-in again with the
// stored token, the sign-out once the password changed elsewhere, and the host-list
// socket's renewal after the computer woke. The host-list pane's entry points of the same
// names reach these through the main window, which owns this object.
#include <functional>
#include <memory>
#include <optional>

#include "viewer/core/UserPreferences.h"

namespace viewer {

class HLVAccountSignIn {
 public:
  // What the duties act on; the main window wires them to the running program, tests set
  // their own.
  struct Hooks {
    // The preference record, and its store (default: the user-preference file).
    std::function<std::optional<UserPreferences>()> preferences;
    std::function<void(const UserPreferences&)> writePreferences;
    // Network reachable (default: the reachability monitor).
    std::function<bool()> networkReachable;
    // The host list shows its loading state while the token sign-in runs.
    std::function<void()> startLoadingIndicator;
    // The main window: whether the account's details are in, and its signed-in look.
    std::function<void(bool)> setUserDetailsFetched;
    std::function<void()> updateViewsForLogin;
    // The account's rights refresh; calls back when done.
    std::function<void(std::function<void()>)> refreshUserPlanType;
    // The host directory: its groups, and its broker connection.
    std::function<void()> fetchGroupDetails;
    std::function<void()> initiateConnection;
    // Closes the host-list socket's connection when it is connected; its loop connects
    // again by itself.
    std::function<void()> closeConnectedSocket;
  };

  HLVAccountSignIn();
  ~HLVAccountSignIn();
  HLVAccountSignIn(const HLVAccountSignIn&) = delete;
  HLVAccountSignIn& operator=(const HLVAccountSignIn&) = delete;

  // Signs in again with the stored token; without one, or when the back end refuses it, the
  // program signs out.
  void autoLogin();
  // The password changed on another device: the program signs out and says why.
  void passwordChangedError();
  // The computer woke from sleep: a connection that slept with it is renewed.
  void receiveWakeNote();

  Hooks hooks;

 private:
  std::optional<UserPreferences> record() const;
  // Guards answers that arrive after this object has gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace viewer
