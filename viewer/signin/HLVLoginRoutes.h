#pragma once
// The sign-in screen's decisions as plain functions, so the tables can be checked without
// a display: which message a failed attempt shows and where, what a successful answer
// leads to, which saved names the e-mail field offers, how the pane starts, and which of
// this computer's keys a sign-in forgets.
#include <optional>
#include <string>
#include <vector>

#include "viewer/signin/HLVLoginProtocol.h"
#include "viewer/webservice/HLVResponse.h"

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

// A two-step code as typed: 3 to 6 ASCII digits and nothing else (no sign, separator or
// decimal point a locale's number reader would take).
enum class CodeCheck { valid, empty, invalid };
CodeCheck checkCode(const std::string& code);

// The two-step window's countdown text's parts for a count of seconds left.
struct CountdownText {
  int minutes = 0;
  int seconds = 0;
};
CountdownText countdownText(int secondsLeft);

// What the answer of the single sign-on token request leads to.
struct TokenRoute {
  enum class Kind {
    silent,          // the attempt ends without a message
    message,         // `key` on the pane
    trustedInfo,     // the bottom strip's trusted-device notice
    subUserNotice,   // the notice to set up two-step verification on the web site
    token,           // `token` goes to the browser and to the token sign-in
    text,            // `text` (the server's or the parsing error) in the two-step window or pane
  };
  Kind kind = Kind::silent;
  std::string key;
  std::string text;
  std::string token;
  // The log line's text after "Get SSO Token API: " (failures only).
  std::string logText;
};
TokenRoute routeTokenAnswer(bool success,
                            const std::optional<HLVJSONGenericResponse>& answer,
                            const std::optional<HLVErrorList>& errors);

}  // namespace viewer::signin
