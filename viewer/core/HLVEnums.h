/*
 * Gives an enumeration's cases their raw values through one constexpr table, which a pair of
 * generated functions reads in both directions, so the two cannot disagree. rawValue() is
 * overloaded on the enumeration and searches by case; the function that makes a case searches the
 * same entries by value. A new case has to be added to the enumeration, to its table and to the
 * table's count. Failure has a table but no way back from text, and popOverAction, SelectionType
 * and OSType have no raw values at all.
 */
#pragma once
// The closed sets of values the main program's modules exchange. Where a case has a raw
// value (a wire or stored text, or a small integer), making a case from a raw value takes
// only an exact, case-sensitive match of the whole value; anything else gives no case.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace viewer {

// One enumeration's raw values, in declaration order.
template <typename E, typename Raw, std::size_t N>
struct RawTable {
  // N has to equal the number of entries. Too small does not compile, but too large does: the
  // spare entries are value-initialised, pairing the first case with an empty text or 0, and
  // from("") would then find a case.
  std::array<std::pair<E, Raw>, N> entries;
  constexpr Raw raw(E e) const {
    for (const auto& [c, r] : entries) {
      if (c == e)
        return r;
    }
    // A case missing from the table ends here and takes the first entry's value, so kStatus
    // without badRequest would turn that case into "".
    return entries[0].second;  // unreachable for a declared case
  }
  constexpr std::optional<E> from(Raw r) const {
    for (const auto& [c, v] : entries) {
      // A string_view compares length and bytes: "Online" is a case of ViewType, "online" and
      // "Online " are not.
      if (v == r)
        return c;
    }
    return std::nullopt;
  }
};

namespace HLVConstants {

namespace HostList {
enum class HLVHostConnectionType { notInProgress, remoteAccess, fileTransfer };
enum class ViewType { groups, allComputers, onlineComputers, inSessionComputers, offlineComputers };
}  // namespace HostList

namespace FTNotifier {
enum class HLVFileTransferOperation { initiated, send, receive, complete, failed, cancel };
}

namespace PopOver {
// The numbers are repeated in kPopOverType, which is what the conversions read, so change both
// together.
enum class PopOverType : int { logout = 0, list = 1, upgradeList = 2 };
enum class popOverAction { sendErrorReport, logout };
}  // namespace PopOver

namespace ProxySettings {
enum class ProxyType { noProxy, autoProxy, manualProxy };
enum class CFProxyType { none, http, https };
}  // namespace ProxySettings

namespace MainwindowConstants {
enum class SelectionType {
  alwaysOnRemoteAccess,
  provideOneTimeAccess,
  connectUsingOneTimeID,
  none
};
}

namespace Login::API::Request {
enum class OSType { mac };
enum class Verify2FAType : int { login = 0, verify2fa = 1, resendOTP = 2 };
}  // namespace Login::API::Request

namespace Login::API::Response {
enum class Status { unknown, ok, unAuthorized, forbitten, badRequest, internalServerError };
namespace Message {
enum class Success {
  ok,
  twoFASMSEnabled,
  twoFAEmailEnabled,
  twoFAPrefEnabled,
  displayTrustedDeviceInfo,
  resentSMSPasscode,
  resentEmailPasscode
};
// Only ever turned into its text: the sign-in compares the answer with these texts.
enum class Failure {
  unknown,
  canceledUser,
  cancelledUser1,
  Cancelleduser1,
  cancelledUser2,
  invalidLoginAttemps,
  twoFANotEnabled,
  invalidPasscode,
  invalidUsername,
  noActiveToken,
  ssoUserError,
  nonSSOUserError,
  ssoUserCouldNotLoginError,
  ssoUserSessionExpired
};
}  // namespace Message
}  // namespace Login::API::Response

}  // namespace HLVConstants

namespace detail {
namespace C = HLVConstants;
using SV = std::string_view;
inline constexpr RawTable<C::HostList::HLVHostConnectionType, SV, 3> kHostConnectionType{{{
    {C::HostList::HLVHostConnectionType::notInProgress, "None"},
    {C::HostList::HLVHostConnectionType::remoteAccess, "Viewer"},
    {C::HostList::HLVHostConnectionType::fileTransfer, "Morvenal"},
}}};
// One text begins with another, "All Computers / Groups" and "All Computers", which only a
// comparison of the whole text tells apart.
inline constexpr RawTable<C::HostList::ViewType, SV, 5> kViewType{{{
    {C::HostList::ViewType::groups, "All Computers / Groups"},
    {C::HostList::ViewType::allComputers, "All Computers"},
    {C::HostList::ViewType::onlineComputers, "Online"},
    {C::HostList::ViewType::inSessionComputers, "In Session"},
    {C::HostList::ViewType::offlineComputers, "Offline"},
}}};
// The mixed capitals are part of the values: "SEND" is found, "Send" and "FAILED" are not.
inline constexpr RawTable<C::FTNotifier::HLVFileTransferOperation, SV, 6> kFileTransferOperation{{{
    {C::FTNotifier::HLVFileTransferOperation::initiated, "Initiated"},
    {C::FTNotifier::HLVFileTransferOperation::send, "SEND"},
    {C::FTNotifier::HLVFileTransferOperation::receive, "RECEIVE"},
    {C::FTNotifier::HLVFileTransferOperation::complete, "COMPLETE"},
    {C::FTNotifier::HLVFileTransferOperation::failed, "Failed"},
    {C::FTNotifier::HLVFileTransferOperation::cancel, "Cancel"},
}}};
// Looked up, not cast: 3 gives no case, where a static_cast would give a PopOverType that has no
// name. The 64-bit raw type keeps a large number from being cut to a valid small one.
inline constexpr RawTable<C::PopOver::PopOverType, std::int64_t, 3> kPopOverType{{{
    {C::PopOver::PopOverType::logout, 0},
    {C::PopOver::PopOverType::list, 1},
    {C::PopOver::PopOverType::upgradeList, 2},
}}};
inline constexpr RawTable<C::ProxySettings::ProxyType, SV, 3> kProxyType{{{
    {C::ProxySettings::ProxyType::noProxy, "NO_PROXY"},
    {C::ProxySettings::ProxyType::autoProxy, "AUTO_PROXY"},
    {C::ProxySettings::ProxyType::manualProxy, "MANUAL_PROXY"},
}}};
// Spelt like the names of CFNetwork's proxy type constants.
inline constexpr RawTable<C::ProxySettings::CFProxyType, SV, 3> kCFProxyType{{{
    {C::ProxySettings::CFProxyType::none, "kCFProxyTypeNone"},
    {C::ProxySettings::CFProxyType::http, "kCFProxyTypeHTTP"},
    {C::ProxySettings::CFProxyType::https, "kCFProxyTypeHTTPS"},
}}};
inline constexpr RawTable<C::Login::API::Request::Verify2FAType, std::int64_t, 3> kVerify2FAType{{{
    {C::Login::API::Request::Verify2FAType::login, 0},
    {C::Login::API::Request::Verify2FAType::verify2fa, 1},
    {C::Login::API::Request::Verify2FAType::resendOTP, 2},
}}};
// Empty text is the raw value of unknown, so responseStatus("") gives a case, while an unlisted
// text such as "TIMEOUT" gives none; a caller has to handle both. The case forbitten stands for
// the text "FORBIDDEN".
inline constexpr RawTable<C::Login::API::Response::Status, SV, 6> kStatus{{{
    {C::Login::API::Response::Status::unknown, ""},
    {C::Login::API::Response::Status::ok, "OK"},
    {C::Login::API::Response::Status::unAuthorized, "UNAUTHORIZED"},
    {C::Login::API::Response::Status::forbitten, "FORBIDDEN"},
    {C::Login::API::Response::Status::badRequest, "BAD_REQUEST"},
    {C::Login::API::Response::Status::internalServerError, "INTERNAL_SERVER_ERROR"},
}}};
using C::Login::API::Response::Message::Failure;
using C::Login::API::Response::Message::Success;
// "OK" is also a Status text, so the field an answer came from decides whether responseStatus() or
// successMessage() is the function to call.
inline constexpr RawTable<Success, SV, 7> kSuccess{{{
    {Success::ok, "OK"},
    {Success::twoFASMSEnabled, "2FA SMS Enabled"},
    {Success::twoFAEmailEnabled, "2FA EMAIL Enabled"},
    {Success::twoFAPrefEnabled, "2FA Pref Enabled"},
    {Success::displayTrustedDeviceInfo, "DISPLAY_TRUSTED_DEVICE_INFO"},
    {Success::resentSMSPasscode, "Resent the sms passcode"},
    {Success::resentEmailPasscode, "Resent the email passcode"},
}}};
// Four cancellation texts differ only in spelling, capitals or the "Error: " prefix, and each
// needs its own entry because comparisons are exact. The empty text belongs to unknown.
inline constexpr RawTable<Failure, SV, 14> kFailure{{{
    {Failure::unknown, ""},
    {Failure::canceledUser, "Canceled User"},
    {Failure::cancelledUser1, "Cancelled user"},
    {Failure::Cancelleduser1, "Error: Cancelled user"},
    {Failure::cancelledUser2, "Error: cancelled User"},
    {Failure::invalidLoginAttemps, "Invalid login attempts"},
    {Failure::twoFANotEnabled, "2FA not enabled for this account"},
    {Failure::invalidPasscode, "Invalid Passcode"},
    {Failure::invalidUsername, "Invalid username"},
    {Failure::noActiveToken, "Error: No such Active Token Found"},
    {Failure::ssoUserError, "SSO_USER"},
    {Failure::nonSSOUserError, "NON_SSO_USER"},
    {Failure::ssoUserCouldNotLoginError, "Could not login. Contact admin for assistance."},
    {Failure::ssoUserSessionExpired, "session expired"},
}}};
}  // namespace detail

// rawValue(case) and the make-from-raw functions, one pair per enumeration.
#define HLV_RAW_ENUM(Enum, RawT, table, fromName)  \
  constexpr RawT rawValue(Enum e) {                \
    return detail::table.raw(e);                   \
  }                                                \
  constexpr std::optional<Enum> fromName(RawT r) { \
    return detail::table.from(r);                  \
  }

// Each use makes rawValue() for the enumeration and one named function, here
// hostConnectionType("Viewer") giving remoteAccess. The second needs its own name, since overloads
// cannot differ in the return type alone. The texts rawValue() returns are views of literals and
// stay valid for the whole run.
HLV_RAW_ENUM(HLVConstants::HostList::HLVHostConnectionType,
             std::string_view,
             kHostConnectionType,
             hostConnectionType)
HLV_RAW_ENUM(HLVConstants::HostList::ViewType, std::string_view, kViewType, viewType)
HLV_RAW_ENUM(HLVConstants::FTNotifier::HLVFileTransferOperation,
             std::string_view,
             kFileTransferOperation,
             fileTransferOperation)
HLV_RAW_ENUM(HLVConstants::PopOver::PopOverType, std::int64_t, kPopOverType, popOverType)
HLV_RAW_ENUM(HLVConstants::ProxySettings::ProxyType, std::string_view, kProxyType, proxyType)
HLV_RAW_ENUM(HLVConstants::ProxySettings::CFProxyType, std::string_view, kCFProxyType, cfProxyType)
HLV_RAW_ENUM(HLVConstants::Login::API::Request::Verify2FAType,
             std::int64_t,
             kVerify2FAType,
             verify2FAType)
HLV_RAW_ENUM(HLVConstants::Login::API::Response::Status, std::string_view, kStatus, responseStatus)
HLV_RAW_ENUM(HLVConstants::Login::API::Response::Message::Success,
             std::string_view,
             kSuccess,
             successMessage)
#undef HLV_RAW_ENUM

// Failure converts one way only.
constexpr std::string_view rawValue(HLVConstants::Login::API::Response::Message::Failure e) {
  // Written by hand because the macro would also make the function from text to case.
  return detail::kFailure.raw(e);
}

}  // namespace viewer
