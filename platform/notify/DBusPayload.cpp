/*
 * Turns property lists into QVariants that QtDBus can marshal, and rebuilds property lists from
 * what it demarshals. Going out, toDBusUserInfo and toDBusValue call each other to walk nested
 * dictionaries and arrays. Coming in, fromDBusValue converts plain values itself and hands a
 * QDBusArgument to fromArgument, which passes each element back to it. An invalid QVariant one way
 * and None the other mark a value without a form, and containers skip such entries. No state is
 * kept between calls.
 */
#include "platform/notify/DBusPayload.h"

#include <QByteArray>
#include <QDBusArgument>
#include <QDBusVariant>
#include <QStringList>

#include <chrono>
#include <limits>

namespace platform::notify {

using store::PropertyList;

namespace {

// The accessors are dereferenced unchecked, which relies on kind() naming the one that holds a
// value.
QVariant toDBusValue(const PropertyList& v) {
  switch (v.kind()) {
    case PropertyList::Kind::String:
      return QString::fromStdString(*v.asString());
    case PropertyList::Kind::Integer:
      return QVariant::fromValue<qlonglong>(*v.asInteger());
    case PropertyList::Kind::Real:
      return QVariant::fromValue<double>(*v.asReal());
    case PropertyList::Kind::Boolean:
      return QVariant::fromValue<bool>(*v.asBoolean());
    // Seconds are counted in floating point to keep the fraction: 1500 ms after the epoch goes out
    // as 1.5.
    case PropertyList::Kind::Date: {
      const auto since = std::chrono::duration<double>(v.asDate()->time_since_epoch());
      return QVariant::fromValue<double>(since.count());
    }
    case PropertyList::Kind::Data: {
      const PropertyList::Bytes& bytes = *v.asData();
      return QByteArray(reinterpret_cast<const char*>(bytes.data()),
                        static_cast<qsizetype>(bytes.size()));
    }
    case PropertyList::Kind::Array: {
      QVariantList list;
      for (const PropertyList& item : *v.asArray()) {
        // Skipping closes the gap, so positions can shift: [1, None, 2] goes out as [1, 2].
        QVariant q = toDBusValue(item);
        if (q.isValid())
          list.push_back(std::move(q));
      }
      return list;
    }
    case PropertyList::Kind::Dict:
      return toDBusUserInfo(v);
    case PropertyList::Kind::None:
      break;
  }
  return {};
}

// Reading moves the argument's cursor even through a const reference, so an element can be read
// only once and each begin call needs its end call.
PropertyList fromArgument(const QDBusArgument& arg) {
  switch (arg.currentType()) {
    case QDBusArgument::BasicType:
      return fromDBusValue(arg.asVariant());
    case QDBusArgument::VariantType: {
      QDBusVariant inner;
      arg >> inner;
      return fromDBusValue(inner.variant());
    }
    case QDBusArgument::ArrayType: {
      PropertyList::Array items;
      arg.beginArray();
      while (!arg.atEnd()) {
        PropertyList item = fromDBusValue(arg.asVariant());
        if (!item.isNone())
          items.push_back(std::move(item));
      }
      arg.endArray();
      return PropertyList(std::move(items));
    }
    case QDBusArgument::MapType: {
      PropertyList::Dict dict;
      arg.beginMap();
      while (!arg.atEnd()) {
        arg.beginMapEntry();
        // Key and value are both read before the key is checked; skipping an entry with a
        // non-string key then leaves the cursor at the next entry.
        const QVariant key = arg.asVariant();
        const QVariant value = arg.asVariant();
        arg.endMapEntry();
        if (key.metaType() != QMetaType::fromType<QString>())
          continue;
        PropertyList item = fromDBusValue(value);
        if (!item.isNone())
          dict[key.toString().toStdString()] = std::move(item);
      }
      arg.endMap();
      return PropertyList(std::move(dict));
    }
    default:
      return {};  // structures have no property-list form
  }
}

}  // namespace

QVariantMap toDBusUserInfo(const PropertyList& userInfo) {
  QVariantMap map;
  if (const PropertyList::Dict* dict = userInfo.asDict()) {
    for (const auto& [key, value] : *dict) {
      QVariant q = toDBusValue(value);
      if (q.isValid())
        map.insert(QString::fromStdString(key), std::move(q));
    }
  }
  return map;
}

PropertyList fromDBusValue(const QVariant& value) {
  const int type = value.metaType().id();
  switch (type) {
    case QMetaType::QString:
      return PropertyList(value.toString().toStdString());
    case QMetaType::Bool:
      return PropertyList(value.toBool());
    case QMetaType::Double:
      return PropertyList(value.toDouble());
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::UChar:
      return PropertyList(static_cast<std::int64_t>(value.toLongLong()));
    case QMetaType::ULongLong: {
      // Values up to 9223372036854775807 stay integers. One more would turn negative in the cast,
      // so larger values become reals, which may round: 18446744073709551615 comes back as
      // 18446744073709551616.
      const qulonglong u = value.toULongLong();
      if (u <= static_cast<qulonglong>(std::numeric_limits<std::int64_t>::max())) {
        return PropertyList(static_cast<std::int64_t>(u));
      }
      return PropertyList(static_cast<double>(u));
    }
    case QMetaType::QByteArray: {
      const QByteArray bytes = value.toByteArray();
      return PropertyList(PropertyList::Bytes(bytes.begin(), bytes.end()));
    }
    case QMetaType::QStringList: {
      PropertyList::Array items;
      for (const QString& s : value.toStringList())
        items.emplace_back(s.toStdString());
      return PropertyList(std::move(items));
    }
    case QMetaType::QVariantList: {
      PropertyList::Array items;
      for (const QVariant& v : value.toList()) {
        PropertyList item = fromDBusValue(v);
        if (!item.isNone())
          items.push_back(std::move(item));
      }
      return PropertyList(std::move(items));
    }
    case QMetaType::QVariantMap: {
      PropertyList::Dict dict;
      // toMap() returns by value, so begin() and end() have to come from this one local map.
      const QVariantMap map = value.toMap();
      for (auto it = map.begin(); it != map.end(); ++it) {
        PropertyList item = fromDBusValue(it.value());
        if (!item.isNone())
          dict[it.key().toStdString()] = std::move(item);
      }
      return PropertyList(std::move(dict));
    }
    default:
      break;
  }
  // These two types get their ids at run time, so they cannot be case labels in the switch above.
  if (value.metaType() == QMetaType::fromType<QDBusVariant>()) {
    return fromDBusValue(qvariant_cast<QDBusVariant>(value).variant());
  }
  if (value.metaType() == QMetaType::fromType<QDBusArgument>()) {
    return fromArgument(qvariant_cast<QDBusArgument>(value));
  }
  return {};
}

// An unknown sender fails the first test, so the empty optional is not read. The match is exact:
// with ourUid 1000, a sender with uid 0 is refused too.
bool shouldAcceptSender(std::optional<std::uint32_t> senderUid, std::uint32_t ourUid) {
  return senderUid.has_value() && *senderUid == ourUid;
}

}  // namespace platform::notify
