#pragma once
// One way to declare a record: a table of fields (wire key, member, kind), from which
// come the property-list form (kinds kept), strict JSON reading, present-only JSON
// writing, the lenient reading that drops just the bad field, and the ordered field list.
// A record type R provides `static const viewer::record::FieldTable<R>& fields();`.
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/store/PropertyList.h"

namespace viewer::record {

using platform::store::PropertyList;
using Json = nlohmann::json;

enum class Kind { Text, Integer, Boolean, List, Dictionary, Record };

// What a log line may say about a value: its kind, never its content (values can be
// secrets).
std::string describe(const PropertyList& value);
std::string describe(const Json& value);

template <class T>
struct Codec;

template <class R>
concept IsRecord = requires {
  R::fields();
};

template <>
struct Codec<std::string> {
  static constexpr Kind kind = Kind::Text;
  static constexpr const char* name = "text";
  static PropertyList toPlist(const std::string& v) { return PropertyList(v); }
  static std::optional<std::string> fromPlist(const PropertyList& p) {
    if (const std::string* s = p.asString())
      return *s;
    return std::nullopt;
  }
  static Json toJson(const std::string& v) { return Json(v); }
  static std::optional<std::string> fromJson(const Json& j) {
    if (j.is_string())
      return j.get<std::string>();
    return std::nullopt;
  }
};

template <>
struct Codec<std::int64_t> {
  static constexpr Kind kind = Kind::Integer;
  static constexpr const char* name = "integer";
  static PropertyList toPlist(std::int64_t v) { return PropertyList::integer(v); }
  static std::optional<std::int64_t> fromPlist(const PropertyList& p) { return p.asInteger(); }
  static Json toJson(std::int64_t v) { return Json(v); }
  static std::optional<std::int64_t> fromJson(const Json& j) {
    if (j.is_number_integer() && !j.is_number_unsigned())
      return j.get<std::int64_t>();
    if (j.is_number_unsigned()) {
      const auto u = j.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return static_cast<std::int64_t>(u);
    }
    return std::nullopt;
  }
};

template <>
struct Codec<bool> {
  static constexpr Kind kind = Kind::Boolean;
  static constexpr const char* name = "Boolean";
  static PropertyList toPlist(bool v) { return PropertyList(v); }
  static std::optional<bool> fromPlist(const PropertyList& p) { return p.asBoolean(); }
  static Json toJson(bool v) { return Json(v); }
  static std::optional<bool> fromJson(const Json& j) {
    if (j.is_boolean())
      return j.get<bool>();
    return std::nullopt;
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static constexpr Kind kind = Kind::List;
  static constexpr const char* name = "list";
  static PropertyList toPlist(const std::vector<T>& v) {
    PropertyList::Array a;
    a.reserve(v.size());
    for (const T& e : v)
      a.push_back(Codec<T>::toPlist(e));
    return PropertyList(std::move(a));
  }
  static std::optional<std::vector<T>> fromPlist(const PropertyList& p) {
    const PropertyList::Array* a = p.asArray();
    if (!a)
      return std::nullopt;
    std::vector<T> out;
    out.reserve(a->size());
    for (const PropertyList& e : *a) {
      auto v = Codec<T>::fromPlist(e);
      if (!v)
        return std::nullopt;
      out.push_back(std::move(*v));
    }
    return out;
  }
  static Json toJson(const std::vector<T>& v) {
    Json a = Json::array();
    for (const T& e : v)
      a.push_back(Codec<T>::toJson(e));
    return a;
  }
  static std::optional<std::vector<T>> fromJson(const Json& j) {
    if (!j.is_array())
      return std::nullopt;
    std::vector<T> out;
    out.reserve(j.size());
    for (const Json& e : j) {
      auto v = Codec<T>::fromJson(e);
      if (!v)
        return std::nullopt;
      out.push_back(std::move(*v));
    }
    return out;
  }
};

template <class T>
struct Codec<std::map<std::string, T>> {
  static constexpr Kind kind = Kind::Dictionary;
  static constexpr const char* name = "dictionary";
  static PropertyList toPlist(const std::map<std::string, T>& v) {
    PropertyList::Dict d;
    for (const auto& [k, e] : v)
      d.emplace(k, Codec<T>::toPlist(e));
    return PropertyList(std::move(d));
  }
  static std::optional<std::map<std::string, T>> fromPlist(const PropertyList& p) {
    const PropertyList::Dict* d = p.asDict();
    if (!d)
      return std::nullopt;
    std::map<std::string, T> out;
    for (const auto& [k, e] : *d) {
      auto v = Codec<T>::fromPlist(e);
      if (!v)
        return std::nullopt;
      out.emplace(k, std::move(*v));
    }
    return out;
  }
  static Json toJson(const std::map<std::string, T>& v) {
    Json o = Json::object();
    for (const auto& [k, e] : v)
      o[k] = Codec<T>::toJson(e);
    return o;
  }
  static std::optional<std::map<std::string, T>> fromJson(const Json& j) {
    if (!j.is_object())
      return std::nullopt;
    std::map<std::string, T> out;
    for (auto it = j.begin(); it != j.end(); ++it) {
      auto v = Codec<T>::fromJson(it.value());
      if (!v)
        return std::nullopt;
      out.emplace(it.key(), std::move(*v));
    }
    return out;
  }
};

// ---- Field table ------------------------------------------------------------------------

template <class R>
class FieldBase {
 public:
  FieldBase(std::string_view key, Kind kind, const char* kindName)
      : key_(key), kind_(kind), kindName_(kindName) {}
  virtual ~FieldBase() = default;
  std::string_view key() const { return key_; }
  Kind kind() const { return kind_; }
  const char* kindName() const { return kindName_; }

  virtual bool present(const R& r) const = 0;
  virtual void clear(R& r) const = 0;
  virtual bool equal(const R& a, const R& b) const = 0;
  virtual void copy(R& to, const R& from) const = 0;
  // None when absent.
  virtual PropertyList toPlist(const R& r) const = 0;
  // False (field left absent) when the value has another kind.
  virtual bool readPlist(R& r, const PropertyList& value) const = 0;
  // Null when absent.
  virtual Json toJson(const R& r) const = 0;
  // A JSON null reads as absent; false (field left absent) for another kind.
  virtual bool readJson(R& r, const Json& value) const = 0;

 private:
  std::string_view key_;
  Kind kind_;
  const char* kindName_;
};

template <class R, class T>
class MemberField final : public FieldBase<R> {
 public:
  MemberField(std::string_view key, std::optional<T> R::*member)
      : FieldBase<R>(key, Codec<T>::kind, Codec<T>::name), member_(member) {}
  bool present(const R& r) const override { return (r.*member_).has_value(); }
  void clear(R& r) const override { (r.*member_).reset(); }
  bool equal(const R& a, const R& b) const override { return a.*member_ == b.*member_; }
  void copy(R& to, const R& from) const override { to.*member_ = from.*member_; }
  PropertyList toPlist(const R& r) const override {
    const auto& v = r.*member_;
    return v ? Codec<T>::toPlist(*v) : PropertyList();
  }
  bool readPlist(R& r, const PropertyList& value) const override {
    auto v = Codec<T>::fromPlist(value);
    r.*member_ = std::move(v);
    return (r.*member_).has_value();
  }
  Json toJson(const R& r) const override {
    const auto& v = r.*member_;
    return v ? Codec<T>::toJson(*v) : Json();
  }
  bool readJson(R& r, const Json& value) const override {
    if (value.is_null()) {
      (r.*member_).reset();
      return true;
    }
    r.*member_ = Codec<T>::fromJson(value);
    return (r.*member_).has_value();
  }

 private:
  std::optional<T> R::*member_;
};

template <class R>
class FieldTable {
 public:
  using Field = FieldBase<R>;

  template <class T>
  FieldTable& add(std::string_view key, std::optional<T> R::*member) {
    fields_.push_back(std::make_unique<MemberField<R, T>>(key, member));
    byKey_.emplace(std::string(key), fields_.back().get());
    return *this;
  }

  std::size_t size() const { return fields_.size(); }
  const Field& operator[](std::size_t i) const { return *fields_[i]; }
  const Field* find(std::string_view key) const {
    const auto it = byKey_.find(std::string(key));
    return it == byKey_.end() ? nullptr : it->second;
  }
  auto begin() const { return fields_.begin(); }
  auto end() const { return fields_.end(); }

 private:
  std::vector<std::unique_ptr<Field>> fields_;
  std::map<std::string, const Field*> byKey_;
};

// ---- Whole-record operations --------------------------------------------------------------

// A key whose value could not be read: the key and what was expected and found.
struct BadKey {
  std::string key;
  std::string expected;
  std::string found;
};

template <class R>
struct PlistRead {
  R record;
  std::vector<BadKey> badKeys;
};

// Present fields only, under their keys.
template <IsRecord R>
PropertyList toPlist(const R& r) {
  PropertyList::Dict d;
  for (const auto& f : R::fields()) {
    if (f->present(r))
      d.emplace(std::string(f->key()), f->toPlist(r));
  }
  return PropertyList(std::move(d));
}

// Key by key: a key of the wrong kind leaves its field absent and is reported; unknown
// keys are ignored. A root that is not a dictionary reads as an empty record.
template <IsRecord R>
PlistRead<R> readPlist(const PropertyList& root) {
  PlistRead<R> out;
  const PropertyList::Dict* d = root.asDict();
  if (!d)
    return out;
  for (const auto& f : R::fields()) {
    const auto it = d->find(std::string(f->key()));
    if (it == d->end())
      continue;
    if (!f->readPlist(out.record, it->second))
      out.badKeys.push_back({std::string(f->key()), f->kindName(), describe(it->second)});
  }
  return out;
}

// All or nothing: a wrong kind anywhere (nested records included) gives nothing.
template <IsRecord R>
std::optional<R> readPlistStrict(const PropertyList& root) {
  if (!root.isDict())
    return std::nullopt;
  auto read = readPlist<R>(root);
  if (!read.badKeys.empty())
    return std::nullopt;
  return std::move(read.record);
}

// Present fields only; an absent field leaves no key (never a null).
template <IsRecord R>
Json toJson(const R& r) {
  Json o = Json::object();
  for (const auto& f : R::fields()) {
    if (f->present(r))
      o[std::string(f->key())] = f->toJson(r);
  }
  return o;
}

// Missing keys and nulls are absent fields; a value of another kind fails the record.
template <IsRecord R>
std::optional<R> readJsonStrict(const Json& j) {
  if (!j.is_object())
    return std::nullopt;
  R r{};
  for (const auto& f : R::fields()) {
    const auto it = j.find(std::string(f->key()));
    if (it == j.end())
      continue;
    if (!f->readJson(r, *it))
      return std::nullopt;
  }
  return r;
}

// Each field on its own: a value of another kind drops just that field.
template <IsRecord R>
R readJsonLenient(const Json& j, std::vector<BadKey>* bad = nullptr) {
  R r{};
  if (!j.is_object())
    return r;
  for (const auto& f : R::fields()) {
    const auto it = j.find(std::string(f->key()));
    if (it == j.end())
      continue;
    if (!f->readJson(r, *it) && bad)
      bad->push_back({std::string(f->key()), f->kindName(), describe(*it)});
  }
  return r;
}

// The stored fields in declaration order as (key, value) pairs; nullopt for an absent one.
template <IsRecord R>
std::vector<std::pair<std::string, std::optional<Json>>> fieldList(const R& r) {
  std::vector<std::pair<std::string, std::optional<Json>>> out;
  out.reserve(R::fields().size());
  for (const auto& f : R::fields()) {
    if (f->present(r))
      out.emplace_back(std::string(f->key()), f->toJson(r));
    else
      out.emplace_back(std::string(f->key()), std::nullopt);
  }
  return out;
}

// Field-by-field equality through the table.
template <IsRecord R>
bool equalFields(const R& a, const R& b) {
  for (const auto& f : R::fields()) {
    if (!f->equal(a, b))
      return false;
  }
  return true;
}

// A property-list value as JSON, the way a JSON serialiser takes a platform dictionary:
// dates, data and non-finite reals have no JSON form and give nothing.
std::optional<Json> plistToJson(const PropertyList& value);

// A dictionary handed over by a notification, decoded into a record: serialised to JSON,
// then read strictly. Nothing when it cannot be serialised or does not decode.
template <IsRecord R>
std::optional<R> instanceOf(const PropertyList& dictionary) {
  if (!dictionary.isDict())
    return std::nullopt;
  const auto json = plistToJson(dictionary);
  if (!json)
    return std::nullopt;
  return readJsonStrict<R>(*json);
}

// Records nest: a record is a dictionary of its own keys.
template <IsRecord R>
struct Codec<R> {
  static constexpr Kind kind = Kind::Record;
  static constexpr const char* name = "dictionary";
  static PropertyList toPlist(const R& v) { return record::toPlist(v); }
  static std::optional<R> fromPlist(const PropertyList& p) { return readPlistStrict<R>(p); }
  static Json toJson(const R& v) { return record::toJson(v); }
  static std::optional<R> fromJson(const Json& j) { return readJsonStrict<R>(j); }
};

}  // namespace viewer::record
