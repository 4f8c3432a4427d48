#pragma once
// The sign-in screen's decisions as plain functions, so the tables can be checked without
// a display: which message a failed attempt shows and where, what a successful answer
// leads to, which saved names the e-mail field offers, how the pane starts, and which of
// this computer's keys a sign-in forgets.
#include <optional>
#include <string>
#include <vector>

#include "viewer/signin/HLVLoginProtocol.h"

namespace viewer::signin {

// Where a failure's message goes.
enum class MessageTarget {
  pane,           // the pane's error label (an open two-step window closes)
  twoStepOnly,    // an open two-step window shows it and stays open; otherwise nothing
  twoStepOrPane,  // an open two-step window if there is one, else the pane
};

struct FailureRoute {
  // A localisation key, or, when serverText is set, the back end's own text.
  std::string key;
  std::optional<std::string> serverText;
  MessageTarget target = MessageTarget::pane;
};

FailureRoute routeFailure(LoginStatus status, const std::optional<std::string>& error);

// What a successful answer of each kind leads to.
enum class SuccessAction {
  showTwoStepWindow,
  showSubUserNotice,
  showTrustedDeviceInfo,
  resendConfirmation,
  finishLogin,
};
SuccessAction routeSuccess(LoginSuccess kind);

// Another account than the one signed out last: only the final answer forgets the saved
// personal keys and remembered logins.
bool shouldForgetSavedKeys(LoginSuccess kind,
                           const std::optional<std::string>& lastLoggedInUserName,
                           const std::optional<std::string>& loggedInUsername);

// This computer's own key after a sign-in.
enum class PersonalKeyAction { markNotSet, clearHostKey, keep };
PersonalKeyAction personalKeyAction(const std::optional<std::string>& userType,
                                    bool isPersonalKeySet,
                                    const std::optional<std::int64_t>& rememberMe,
                                    bool configuredState);

// The e-mail field's items for the typed text: the text itself first, then the saved
// names that begin with it (case and surrounding blanks ignored), each once, in order.
std::vector<std::string> suggestions(const std::string& typed,
                                     const std::optional<std::vector<std::string>>& savedNames);

// How the e-mail and password pane starts.
struct PaneSetup {
  bool rememberMe = true;
  std::string email;
  // The account-cancelled message, once, after the broker cancelled the account.
  bool showAccountCancelled = false;
};
PaneSetup paneSetup(const std::optional<std::int64_t>& rememberMe,
                    const std::optional<std::string>& lastLoggedInUserName,
                    bool accountCancelledFlag);

}  // namespace viewer::signin
