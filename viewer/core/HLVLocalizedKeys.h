/*
 * Names the localised texts as constants, grouped in namespaces by screen or topic. A constant
 * holds only a pointer to its key, so nothing is looked up until a caller asks for text(), which
 * goes through localizedString() and gives the key itself when the table has no text. The table
 * behind them is flat: the namespaces keep the C++ names apart, not the keys, so one key used in
 * two places gives one text. Constant names often differ from their keys, and it is the key that
 * has to match.
 */
#pragma once
// Generated once from the list of localised constants; keys are contracts with the
// localisation table and are spelt exactly as the table spells them.
#include "viewer/core/HLVLocalized.h"

namespace viewer::HLVConstants {

namespace Alert {
namespace Title {
inline constexpr HLVLocalizedKey halvane{"HALVANE"};
inline constexpr HLVLocalizedKey restartRemoteComputer{"RESTART_REMOTE_COMPUTER"};
// Two entries of their own; the second is not built from the first, so a change of wording in the
// table has to be made in both.
inline constexpr HLVLocalizedKey doYouWishToRestart{"DO_YOU_WISH_TO_RESTART"};
inline constexpr HLVLocalizedKey doyouWishToRestartMsg_two{"DO_YOU_WISH_TO_RESTART_TWO"};
inline constexpr HLVLocalizedKey doYouWishToRemove{"DO_YOU_WISH_TO_REMOVE"};
// StatusBar::halvaneConfirmationTitle has the same key, so a new text for it changes both places.
inline constexpr HLVLocalizedKey halvaneConfirmation{"HALVANE_CONFIRMATION"};
// This key and the next differ by one word, USER, so mixing them up is no compile error and simply
// shows the other text.
inline constexpr HLVLocalizedKey quitHalvaneAlertText{"QUIT_HALVANE_ALERT"};
inline constexpr HLVLocalizedKey quitHalvaneUserAlertText{"QUIT_HALVANE_USER_ALERT"};
}  // namespace Title
}  // namespace Alert

namespace Alert {
namespace Button {
// Without its _BUTTON_TITLE ending a key such as "OK" is another entry, and a lookup that finds
// none would show "OK" and look right by accident.
inline constexpr HLVLocalizedKey ok{"OK_BUTTON_TITLE"};
inline constexpr HLVLocalizedKey cancel{"CANCEL_BUTTON_TITLE"};
inline constexpr HLVLocalizedKey yes{"YES_BUTTON_TITLE"};
inline constexpr HLVLocalizedKey no{"NO_BUTTON_TITLE"};
inline constexpr HLVLocalizedKey add{"ADD_BUTTON_TITLE"};
inline constexpr HLVLocalizedKey save{"SAVE_BUTTON_TITLE"};
inline constexpr HLVLocalizedKey download{"DOWNLOAD_BUTTON_TITLE"};
}  // namespace Button
}  // namespace Alert

namespace Alert {
namespace ToolTip {
// The state of the sign-in is part of the key, not of the text: the caller picks this one or the
// next by whether a user is logged in.
inline constexpr HLVLocalizedKey backToRemoteAccessToolTip{
    "PREFERENCES_BACK_TOOLTIP_WHEN_LOGGED_IN"};
inline constexpr HLVLocalizedKey backToLoginToolTip{"PREFERENCES_BACK_TOOLTIP_WHEN_LOGGED_OUT"};
inline constexpr HLVLocalizedKey backTo{"BACK_TO"};
}  // namespace ToolTip
}  // namespace Alert

namespace AboutHalvane {
inline constexpr HLVLocalizedKey version{"VERSION"};
inline constexpr HLVLocalizedKey updateSuccess{"UPDATE_SUCCESS"};
inline constexpr HLVLocalizedKey updating{"UPDATING"};
inline constexpr HLVLocalizedKey ostrelInc{"OSTREL_INC"};
inline constexpr HLVLocalizedKey allRightsReserved{"ALL_RIGHTS_RESERVED"};
}  // namespace AboutHalvane

namespace Login {
inline constexpr HLVLocalizedKey accountCancelledMsg{"ACCOUNT_CANCELLED_MSG"};
inline constexpr HLVLocalizedKey enterEmail{"ENTER_EMAIL"};
// The key is "VALID_EMAIL", without the ENTER of the constant's name.
inline constexpr HLVLocalizedKey enterValidEmail{"VALID_EMAIL"};
inline constexpr HLVLocalizedKey enterPassword{"ENTER_PWD"};
inline constexpr HLVLocalizedKey verificationCodeSentSuccess{"VERI_CODE_SENT_SUCCESS"};
inline constexpr HLVLocalizedKey inavlidPassCode{"INVALID_PASSCODE"};
inline constexpr HLVLocalizedKey invalidEmailOrPwd{"INVALID_DATA"};
// A key may begin with a digit, which a C++ name cannot, hence twoFA for "2FA".
inline constexpr HLVLocalizedKey twoFADiabled{"2FA_DISABLED"};
inline constexpr HLVLocalizedKey errorTryAgain{"ERROR_TRYAGAIN"};
inline constexpr HLVLocalizedKey tooManyAttemptError{"TOO_MANY_ATTEMPT"};
// These keys are not the texts a sign-in answer is compared with. Those are the Failure raw
// values, such as "SSO_USER" for ssoUserError, and a caller has to go from one to the other;
// ssoUserCouldNotLoginError exists in both sets, as a Failure case and as a constant here.
inline constexpr HLVLocalizedKey ssoUserLoginError{"SSO_USER_LOGIN_ERROR"};
inline constexpr HLVLocalizedKey nonSSOUserLoginError{"NON_SSO_USER_LOGIN_ERROR"};
inline constexpr HLVLocalizedKey ssoUserCouldNotLoginError{"SSO_USER_COULD_NOT_LOGIN_ERROR"};
inline constexpr HLVLocalizedKey ssoSessionExpiredError{"SSO_SESSION_EXPIRED_ERROR"};
inline constexpr HLVLocalizedKey inavlidUsername{"INVALID_USERNAME"};
}  // namespace Login

namespace Login {
namespace TwoStepVerification {
inline constexpr HLVLocalizedKey emailMessage{"EMAIL_MESSAGE"};
inline constexpr HLVLocalizedKey numberMessage{"PHONENUMBER_MESSAGE"};
inline constexpr HLVLocalizedKey enterCode{"ENTER_VERIFICATION_CODE"};
inline constexpr HLVLocalizedKey enterValidCode{"ENTER_VALID_VERIFICATION_CODE"};
inline constexpr HLVLocalizedKey verificationCodeExpiry{"VERIFICATION_CODE_EXPIRY"};
}  // namespace TwoStepVerification
}  // namespace Login

namespace MainwindowConstants {
// This namespace, like Login, PopOver, HostList, FTNotifier and ProxySettings, is also opened by
// HLVEnums.h. A constant here must not take the name of an enumeration there, or a source that
// includes both headers can no longer use the plain name as a type.
inline constexpr HLVLocalizedKey alwaysOnRemoteccess{"ALWAYS_ON_REMOTE_ACCESS"};
inline constexpr HLVLocalizedKey logOutMSgWarning{"LOG_OUT_WARNING_MSG"};
inline constexpr HLVLocalizedKey computers_String{"COMPUTERS"};
inline constexpr HLVLocalizedKey sendErrorReport{"SEND_ERROR_REPORT"};
inline constexpr HLVLocalizedKey passwordChangedLoginWithNewPassword{
    "PWD_CHANGED_LOGIN_WITH_NEW_PWD_MSG"};
inline constexpr HLVLocalizedKey adminChangesCommonError{"ADMIN_CHANGES_COMMON_ERROR"};
inline constexpr HLVLocalizedKey sslCertFailError{"SSL_CERT_FAILED"};
inline constexpr HLVLocalizedKey autoUpdate{"HLV_AUTO_UPDATE"};
}  // namespace MainwindowConstants

namespace StatusBar {
// The keys are whole texts, not a number and a unit: there are constants for 1 to 5, 10 and 15
// days, and another count needs a new constant and a new table entry.
inline constexpr HLVLocalizedKey oneDay{"1DAY"};
inline constexpr HLVLocalizedKey twoDay{"2DAY"};
inline constexpr HLVLocalizedKey threeDay{"3DAY"};
inline constexpr HLVLocalizedKey fourDay{"4DAY"};
inline constexpr HLVLocalizedKey fiveDay{"5DAY"};
inline constexpr HLVLocalizedKey tenDay{"10DAY"};
inline constexpr HLVLocalizedKey fifteenDay{"15DAY"};
inline constexpr HLVLocalizedKey hlvIsUpToDate{"HLV_IS_UPTODATE"};
inline constexpr HLVLocalizedKey halvaneConfirmationTitle{"HALVANE_CONFIRMATION"};
inline constexpr HLVLocalizedKey confirmationQuestionToDisableAccess{
    "CONFIRMATION_QUESTION_TO_DISABLE_ACCESS"};
inline constexpr HLVLocalizedKey loggedInTooltip{"LOGGEDIN"};
inline constexpr HLVLocalizedKey signInToHLVViewerTooltip{"SIGNIN_TO_HLVVIEWER_TOOLTIP"};
}  // namespace StatusBar

namespace PopOver {
// These are labels for display. HLVEnums.h has fixed texts for the same views, such as "In
// Session", and viewType() accepts only those, so text() from here must not be passed to it: the
// table may word it otherwise.
inline constexpr HLVLocalizedKey logut{"LOGOUT"};
inline constexpr HLVLocalizedKey groups{"GROUPS"};
inline constexpr HLVLocalizedKey allComputers{"ALL_COMPUTERS"};
inline constexpr HLVLocalizedKey online{"ONLINE"};
inline constexpr HLVLocalizedKey inSession{"IN_SESSION"};
inline constexpr HLVLocalizedKey offline{"OFFLINE"};
}  // namespace PopOver

namespace HostList {
inline constexpr HLVLocalizedKey recentlyAccessed{"RECENTLY_ACCESSED"};
inline constexpr HLVLocalizedKey defaultGroup{"DEFAULT"};
inline constexpr HLVLocalizedKey myComputers{"MY_COMPUTERS"};
inline constexpr HLVLocalizedKey myComputer{"MY_COMPUTER"};
inline constexpr HLVLocalizedKey youAreInThisGroup{"YOU_ARE_IN_THIS_GROUP"};
// ChangePersonalKey has a setPersonalKey and a changePersonalKey too, with the keys "SET_PK" and
// "CHANGE_PK". With using directives for both namespaces the plain names are ambiguous, so qualify
// them.
inline constexpr HLVLocalizedKey setPersonalKey{"SET_PERSONAL_KEY"};
inline constexpr HLVLocalizedKey changePersonalKey{"CHANGE_PERSONAL_KEY"};
inline constexpr HLVLocalizedKey removeComputer{"REMOVE_COMPUTER"};
inline constexpr HLVLocalizedKey renameComputer{"RENAME_COMPUTER"};
inline constexpr HLVLocalizedKey noSearchResults{"NO_SEARCH_RESULTS"};
inline constexpr HLVLocalizedKey noComputersAddedYet{"NO_COMPUTERS_ADDED_YET"};
inline constexpr HLVLocalizedKey noComputers{"NO_COMPUTERS"};
inline constexpr HLVLocalizedKey hlvQuitWarningMsg{"HLV_QUIT_WARNING_MSG"};
inline constexpr HLVLocalizedKey accountSuspened{"ACCOUNT_SUSPENDED_MSG"};
// UnattendedLogin has its own length and character messages for a computer name, under other keys;
// the name already in use is the one message both share.
inline constexpr HLVLocalizedKey computerNameLengthExceededError{"COMPUTER_NAME_LENGTH_ERROR"};
inline constexpr HLVLocalizedKey computerANmeInavlidcharacterError{
    "COMPUTER_NAME_INVALID_CHARACTERS_ERROR"};
inline constexpr HLVLocalizedKey computerNameAlreadyInUseError{"COMPUTER_NAME_ALREADY_IN_USE"};
inline constexpr HLVLocalizedKey editOrRemovePK{"EDIT_REMOVE_PK"};
inline constexpr HLVLocalizedKey restart{"RESTART"};
inline constexpr HLVLocalizedKey move{"MOVE"};
inline constexpr HLVLocalizedKey restartInSafeMode{"RESTART_IN_SAFE_MODE"};
inline constexpr HLVLocalizedKey hostListMenu{"HOST_LIST_MENU"};
inline constexpr HLVLocalizedKey renameComputerTitle{"RENAME_COMPUTER_TITLE"};
inline constexpr HLVLocalizedKey enterNewComputerName{"ENTER_NEW_COMPUTER"};
inline constexpr HLVLocalizedKey computersMoved{"COMPUTERS_MOVED"};
}  // namespace HostList

namespace RemoteAccess {
// Prefix and suffix are two entries for a caller to put around a text of its own; ftAlreadyActive
// is a third entry and does not come from joining them.
inline constexpr HLVLocalizedKey ftAlreadyActivePrefix{"FT_ALREADY_ACTIVE_PREFIX"};
inline constexpr HLVLocalizedKey ftAlreadyActivesuffix{"FT_ALREADY_ACTIVE_SUFFIX"};
inline constexpr HLVLocalizedKey ftAlreadyActive{"FT_ALREADY_ACTIVE"};
}  // namespace RemoteAccess

namespace FTNotifier {
inline constexpr HLVLocalizedKey intiatingOperation{"INIT_OPERATION"};
inline constexpr HLVLocalizedKey ftAborted{"FT_ABORTED"};
inline constexpr HLVLocalizedKey ftFailed{"FT_FAILED"};
// Looked up in exactly this spelling. Changing the key here alone makes the lookup miss, and the
// user sees the raw key.
inline constexpr HLVLocalizedKey receivingFiles{"RECVINIG_FILES"};
// The gap in this key is a space, not an underscore, and the lookup does not treat the two alike.
inline constexpr HLVLocalizedKey sendingFiles{"SENDING FILES"};
inline constexpr HLVLocalizedKey receiving{"RECEIVING"};
inline constexpr HLVLocalizedKey ftCompleted{"FT_COMPLETED"};
// The percent sign is an ordinary character of the key. Since a missing entry gives the key back,
// text() should not be used as a printf format, where a lone "%" at the end has no valid meaning.
inline constexpr HLVLocalizedKey receivingFiles100{"RECEIVING_FILE_100%"};
inline constexpr HLVLocalizedKey sending{"SENDING"};
inline constexpr HLVLocalizedKey sendingFiles100{"SENDING_FILE_100%"};
inline constexpr HLVLocalizedKey ftCancelled{"FT_CANCELLED"};
inline constexpr HLVLocalizedKey cancelDragOperation{"CANCEL_DRAG_OPERATION"};
}  // namespace FTNotifier

namespace authCredentials {
inline constexpr HLVLocalizedKey advancedButtonTitle{"ADVANCED_BUTTON_TITLE"};
// One entry per kind of login, Windows, Mac and default; the caller chooses, as nothing here knows
// the remote system.
inline constexpr HLVLocalizedKey winAuthCreds{"WINDOWS_AUTH_CREDS"};
inline constexpr HLVLocalizedKey macAuthCreds{"MAC_AUTH_CREDS"};
inline constexpr HLVLocalizedKey defaultAuthCreds{"DEFAULT_AUTH_CREDS"};
inline constexpr HLVLocalizedKey validUsernameError{"VALID_USERNAME_ERROR"};
inline constexpr HLVLocalizedKey validPasswordError{"VALID_PASSWORD_ERROR"};
}  // namespace authCredentials

namespace ChangePersonalKey {
inline constexpr HLVLocalizedKey setPersonalKey{"SET_PK"};
inline constexpr HLVLocalizedKey personalKeyDescription{"PK_DESC"};
inline constexpr HLVLocalizedKey enterPersonalKey{"ENTER_PK"};
inline constexpr HLVLocalizedKey confirmPersonalKey{"CONFIRM_PK"};
inline constexpr HLVLocalizedKey changePersonalKey{"CHANGE_PK"};
inline constexpr HLVLocalizedKey setNewPersonalKey{"SET_NEW_PK"};
inline constexpr HLVLocalizedKey enterNewPersonalKey{"ENTER_NEW_PK"};
inline constexpr HLVLocalizedKey confirmNewPersonalKey{"CONFIRM_NEW_PK"};
inline constexpr HLVLocalizedKey removePersonalKeyWarning{"PK_REMOVE_WARNING"};
inline constexpr HLVLocalizedKey removeNeedsHostSetUp{"PK_REMOVE_NEEDS_HOST_SETUP"};
inline constexpr HLVLocalizedKey enterValidPersonalKey{"ENTER_VALID_PK"};
// The constant carries no limit. If the table's text names a length, it has to be kept in step
// with the check by hand.
inline constexpr HLVLocalizedKey personalKeyLengthError{"PK_LENGTH_ERROR"};
inline constexpr HLVLocalizedKey spaceNotAllowedError{"SPACE_NOT_ALLOWED_ERROR"};
inline constexpr HLVLocalizedKey personalKeyMisMatchError{"PK_NOT_MATCH_ERROR"};
// The one key in this namespace that writes PERSONAL_KEY in full instead of PK.
inline constexpr HLVLocalizedKey personalKeyChanged{"PERSONAL_KEY_CHANGED"};
}  // namespace ChangePersonalKey

namespace Groups {
inline constexpr HLVLocalizedKey createGroupTitle{"CREATE_GROUP"};
inline constexpr HLVLocalizedKey createGroupLabelTitle{"CREATE_GROUP_LABEL_TITLE"};
inline constexpr HLVLocalizedKey collapseAllToolTip{"COLLAPSE_ALL"};
inline constexpr HLVLocalizedKey expandAllToolTip{"EXPAND_ALL"};
inline constexpr HLVLocalizedKey editGroupTitle{"EDIT_GROUP"};
inline constexpr HLVLocalizedKey createGroupInfoLabel{"CREATE_GROUP_INFO_LABEL"};
inline constexpr HLVLocalizedKey editGroupInfoLabel{"EDIT_GROUP_INFO_LABEL"};
inline constexpr HLVLocalizedKey deleteGroupMsgTitle{"DELETE_GROUP"};
inline constexpr HLVLocalizedKey renameGroupTitle{"RENAME_GROUP"};
inline constexpr HLVLocalizedKey renameGroupLabelTitle{"RENAME_GROUP_LABEL_TITLE"};
inline constexpr HLVLocalizedKey deleteGroupMsgBody{"DELETE_GROUP_MSG"};
inline constexpr HLVLocalizedKey createGroupsError{"CREATE_GROUP_ERROR"};
// Each reason to refuse a group name has its own entry, so a check has to say which rule failed;
// groupNameCannotBeCreatedError names none of them.
inline constexpr HLVLocalizedKey groupNameCanNotBeBlankError{"GROUP_NAME_CANNOT_BE_BLANK_ERROR"};
inline constexpr HLVLocalizedKey groupNameInvalidCharactersError{
    "GROUP_NAME_CHARACHTERS_ALLOWED_INFO_ERROR"};
inline constexpr HLVLocalizedKey groupNameLengthExceedsError{"GROUP_NAME_LENGTH_EXCEEDS_ERROR"};
inline constexpr HLVLocalizedKey groupNameAlreadyExistsError{"GROUP_NAME_ALREADY_EXISTS_ERROR"};
inline constexpr HLVLocalizedKey groupNameCannotBeCreatedError{
    "GROUP_NAME_CANNOT_BE_CREATED_ERROR"};
inline constexpr HLVLocalizedKey groupNameSameAsOldError{"GROUP_NAME_SAME_AS_OLD_ERROR"};
inline constexpr HLVLocalizedKey groupNameCreatedSuccessMsg{"GROUP_CREATED_SUCCESS_MSG"};
inline constexpr HLVLocalizedKey groupNameUpdatedSuccessMsg{"GROUP_NAME_UPDATED_SUCCESS_MSG"};
inline constexpr HLVLocalizedKey proxyTopicAndTrustTokenDidNotGetError{
    "COULD_NOT_GET_PROXY_AND_TOKEN"};
}  // namespace Groups

namespace UnattendedLogin {
inline constexpr HLVLocalizedKey computerNameInvalidLengthError{
    "COMPUTER_NAME_INVALID_LENGTH_ERROR"};
// The same key as in HostList, so both constants give the same text.
inline constexpr HLVLocalizedKey computerNameAlreadyInUseError{"COMPUTER_NAME_ALREADY_IN_USE"};
inline constexpr HLVLocalizedKey comupterNameInvalidCharterError{
    "COMUPTER_NAME_CHARACTERS_ALLOWED_INFO"};
inline constexpr HLVLocalizedKey enterValidKeyError{"ENTER_VALID_KEY"};
inline constexpr HLVLocalizedKey invalidKeyLengthError{"KEY_INVALID_LENGTH_ERROR"};
inline constexpr HLVLocalizedKey keyDoesNotMatchError{"KEY_DOESNOT_MATCH_ERROR"};
inline constexpr HLVLocalizedKey keyShouldNotStartOrEndWithSpaceError{
    "KEY_SHOULD_NOT_START_OR_END_WITH_SPACE"};
inline constexpr HLVLocalizedKey computerNameAlreadyExistTryAnotherError{
    "COMPUTER_NAME_ALREADY_EXIST_TRY_DIFFERENT"};
inline constexpr HLVLocalizedKey hostDescriptionNotAvilable{"HOST_DESCRIPTION_NOT_AVAILABLE"};
// The key, not the answer to compare with: that is the raw value of Failure::noActiveToken,
// "Error: No such Active Token Found".
inline constexpr HLVLocalizedKey noSuchActiveTokenFound{"NO_SUCH_ACTIVE_TOKEN_FOUND"};
inline constexpr HLVLocalizedKey earlierSetUpEnded{"EARLIER_SETUP_ENDED"};
inline constexpr HLVLocalizedKey maximumNumberOfComputersAllowedExceededError{
    "EXCEED_MAX_NO_OF_COMPUTERS_ALLOWED_ERROR"};
}  // namespace UnattendedLogin

namespace ConfigureView {
inline constexpr HLVLocalizedKey computerRemovedfromList{"COMPUTER_REMOVED_FROM_LIST"};
}  // namespace ConfigureView

namespace InstantAccess {
inline constexpr HLVLocalizedKey unableToConnectToRemoteComputer{"UNABLE_TO_CONNECT_TO_COMPUTER"};
// Three constants here speak of an invalid key: this one, instantAccessInvalidIdOrKey, which
// leaves open whether the ID or the key was wrong, and instnatAccessEnterValidKey. Each has its
// own entry, so swapping them changes what the user reads.
inline constexpr HLVLocalizedKey instantAccessInvalidKey{"INSTANT_ACCESS_INVALID_KEY"};
inline constexpr HLVLocalizedKey instantAccessMinCharKey{"INSTANT_ACCESS_MIN_CHAR_KEY"};
inline constexpr HLVLocalizedKey partnerClosedTheSession{"PARTNER_CLOSED_THE_SESSION"};
inline constexpr HLVLocalizedKey theRemoteComputerIsOffline{"THE_REMOTE_COMPUTER_IS_OFFLINE"};
inline constexpr HLVLocalizedKey instantAccessInvalidIdOrKey{
    "INSTANT_ACCESS_INVALID_ACCESS_ID_OR_KEY"};
// The connection failure with a cause; unableToConnectToRemoteComputer is the one without.
inline constexpr HLVLocalizedKey instantAccessUnableToConnectToRemoteComputerDueToInternetIssue{
    "INSTANT_ACCESS_UNABLE_TO_CONNECT_TO_REMOTE_SERVER_INTERNET_ISSUE"};
inline constexpr HLVLocalizedKey partnerInSeeion{"PARTNER_IS_IN_SESSION"};
inline constexpr HLVLocalizedKey enterPartnerID{"ENTER_PARTNER_ID"};
inline constexpr HLVLocalizedKey partnerIdIsTooLong{"PARTNER_ID_IS_TOO_LONG"};
inline constexpr HLVLocalizedKey cannotAccessYourOWnMAchine{"YOU_CANNOT_ACCESS_YOUR_OWN_MACHINE"};
inline constexpr HLVLocalizedKey instnatAccessEnterValidKey{"INSTANT_ACCESS_ENTER_VALID_KEY"};
inline constexpr HLVLocalizedKey remoteSessionActiveWarning{"REMOTE_SESSION_ACTIVE_WARNING"};
inline constexpr HLVLocalizedKey disableOneTimeAccessWarning{"DISABLE_ONETIME_ACCESS_WARNING"};
}  // namespace InstantAccess

namespace ProxySettings {
inline constexpr HLVLocalizedKey google{"GGOGLE"};
inline constexpr HLVLocalizedKey internetProxyDisabled{"INTERNET_PROXY_CURRENTLY_DISABLED"};
// The apostrophe is the plain ASCII one; a typographic one, as some editors put in, would be
// another key.
inline constexpr HLVLocalizedKey serverCantBeBlank{"SERVER_CAN'T_BE_BLANK"};
inline constexpr HLVLocalizedKey portCantBeBlank{"PORT_CAN'T_BE_BLANK"};
}  // namespace ProxySettings

namespace ErrorReport {
// Without a table text this reads as "SUPPORT_EMAIL_ID", not as empty, so a test for an empty
// string does not notice the missing entry.
inline constexpr HLVLocalizedKey supportEmailId{"SUPPORT_EMAIL_ID"};
inline constexpr HLVLocalizedKey email{"EMAIL"};
inline constexpr HLVLocalizedKey userFeedBackNew{"USER_FEEDBACK_NEW"};
inline constexpr HLVLocalizedKey subject{"SUBJECT"};
inline constexpr HLVLocalizedKey content{"CONTENT"};
inline constexpr HLVLocalizedKey userEmail{"USER_EMAIL"};
inline constexpr HLVLocalizedKey somethingWentWrong{"SOMETHING_WRONG"};
inline constexpr HLVLocalizedKey errorReportSendSuccess{"ERROR_REPORT_SEND_SUCESS"};
inline constexpr HLVLocalizedKey pleaseEnterMail{"PLS_ENTER_EMAIL"};
inline constexpr HLVLocalizedKey incorrectMail{"INCORRECT_EMAIL"};
inline constexpr HLVLocalizedKey enterFeedback{"ENTER_FEEDBACK"};
inline constexpr HLVLocalizedKey feedbackLengthLimit{"FEEDBACK_LENGTH_LIMIT"};
inline constexpr HLVLocalizedKey userFeedbackStartViewer{"USER_FFEDBACK_START_VIEWER"};
inline constexpr HLVLocalizedKey feedbackAppVersion{"FEEDBACK_VERSION"};
inline constexpr HLVLocalizedKey releaseDate{"RELEASE_DATE"};
inline constexpr HLVLocalizedKey userOS{"USER_OS"};
inline constexpr HLVLocalizedKey isUserConnectToProxy{"IS_USER_CONNECT_TO_PROXY"};
inline constexpr HLVLocalizedKey userName{"USERNAME"};
inline constexpr HLVLocalizedKey userPhoneNumber{"PHONE_NUMBER"};
inline constexpr HLVLocalizedKey usertechnicalIssue{"USER_TECHNICAL_ISSUE"};
inline constexpr HLVLocalizedKey connectedBrokers{"CONNECTED_BROKERS"};
inline constexpr HLVLocalizedKey unattendedBroker{"UNATTENED_BROKER"};
inline constexpr HLVLocalizedKey userType{"USER_TYPE"};
inline constexpr HLVLocalizedKey noOfHostAllowed{"NO_OF_HOST_ALLOWED"};
inline constexpr HLVLocalizedKey publicIp{"PUBLIC_IP"};
inline constexpr HLVLocalizedKey hostDescription{"HOST_DESCRIPTION"};
// HALVANE_SUITE_LOG_START has no end marker of its own; suiteLogEnd goes with the next constant by
// its key.
inline constexpr HLVLocalizedKey halvaneSuiteLogStart{"HALVANE_SUITE_LOG_START"};
inline constexpr HLVLocalizedKey suiteLogStart{"SUITE_LOG_START"};
inline constexpr HLVLocalizedKey suiteLogEnd{"SUITE_LOG_END"};
// From here to the end of the namespace start and end keys come in pairs, for viewer, host, FT,
// host FT and the two utility logs. A new log needs both entries, since nothing derives one from
// the other.
inline constexpr HLVLocalizedKey viewerLogStart{"VIEWER_LOG_START"};
inline constexpr HLVLocalizedKey viewerLogEnd{"VIEWER_LOG_END"};
inline constexpr HLVLocalizedKey hostLogStart{"HOST_LOG_START"};
inline constexpr HLVLocalizedKey hostLogEnd{"HOST_LOG_END"};
inline constexpr HLVLocalizedKey FTLogStart{"FT_LOG_START"};
inline constexpr HLVLocalizedKey FTLogEnd{"FT_LOG_END"};
inline constexpr HLVLocalizedKey hostFTLogStart{"HOST_FT_LOG_START"};
inline constexpr HLVLocalizedKey hostFTLogEnd{"HOST_FT_LOG_END"};
inline constexpr HLVLocalizedKey viewerUtilityLogStart{"VIEWER_UTILITY_LOG_START"};
inline constexpr HLVLocalizedKey viewerUtilityLogEnd{"VIEWER_UTILITY_LOG_END"};
inline constexpr HLVLocalizedKey hostUtilityLogStart{"HOST_UTILITY_LOG_START"};
inline constexpr HLVLocalizedKey hostUtilityLogEnd{"HOST_UTILITY_LOG_END"};
}  // namespace ErrorReport

namespace Groups {
// Joins the Groups namespace opened further up, so callers write Groups::allGroups like the rest.
inline constexpr HLVLocalizedKey allGroups{"ALL_GROUPS"};
}

}  // namespace viewer::HLVConstants
