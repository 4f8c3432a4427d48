#pragma once
// The D-Bus form of a notification's user info, and the rule for whom we listen to.
// Kinds map as: text s, integer x, real d, Boolean b, data ay, array av, dictionary a{sv}.
// A date has no D-Bus type of its own: it travels as d, seconds since 1970, and comes
// back as a real. Values without a form (None) are left out.
#include <QVariant>
#include <QVariantMap>

#include <cstdint>
#include <optional>

#include "platform/store/PropertyList.h"

namespace platform::notify {

inline constexpr char kNotificationsPath[] = "/com/halvane/Notifications";
inline constexpr char kNotificationsInterface[] = "com.halvane.Notifications";
inline constexpr char kPostedSignal[] = "Posted";
inline constexpr char kPostedSignature[] = "ssa{sv}";

// A Dict becomes an a{sv} map; anything else an empty one.
QVariantMap toDBusUserInfo(const store::PropertyList& userInfo);
// One value as the demarshaller hands it over (basic value, QDBusVariant or
// QDBusArgument); None when it has no property-list form.
store::PropertyList fromDBusValue(const QVariant& value);

// Signals are taken only from connections of our own Unix user; an unknown user is a
// stranger.
bool shouldAcceptSender(std::optional<std::uint32_t> senderUid, std::uint32_t ourUid);

}  // namespace platform::notify
