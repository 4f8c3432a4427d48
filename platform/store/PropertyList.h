#pragma once
// A property-list value tree: the one value type of preference files, user defaults
// and notification payloads.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::store {

class PropertyList {
 public:
  enum class Kind { None, String, Integer, Real, Boolean, Date, Data, Array, Dict };
  using Array = std::vector<PropertyList>;
  using Dict = std::map<std::string, PropertyList>;
  using Bytes = std::vector<std::uint8_t>;
  using Date = std::chrono::system_clock::time_point;

  PropertyList();  // None
  PropertyList(const char* s);
  PropertyList(std::string s);
  PropertyList(std::int64_t i);
  PropertyList(int i);
  PropertyList(double d);
  PropertyList(bool b);
  PropertyList(Date d);
  PropertyList(Bytes data);
  PropertyList(Array a);
  PropertyList(Dict d);

  static PropertyList integer(std::int64_t i) { return PropertyList(i); }
  static PropertyList dict() { return PropertyList(Dict{}); }
  static PropertyList array() { return PropertyList(Array{}); }

  Kind kind() const;
  bool isNone() const { return kind() == Kind::None; }
  bool isString() const { return kind() == Kind::String; }
  bool isInteger() const { return kind() == Kind::Integer; }
  bool isReal() const { return kind() == Kind::Real; }
  bool isBoolean() const { return kind() == Kind::Boolean; }
  bool isDate() const { return kind() == Kind::Date; }
  bool isData() const { return kind() == Kind::Data; }
  bool isArray() const { return kind() == Kind::Array; }
  bool isDict() const { return kind() == Kind::Dict; }

  // Typed access; each returns nullptr / nullopt when the kind differs.
  const std::string* asString() const;
  std::optional<std::int64_t> asInteger() const;
  std::optional<double> asReal() const;
  std::optional<bool> asBoolean() const;
  std::optional<Date> asDate() const;
  const Bytes* asData() const;
  const Array* asArray() const;
  Array* asArray();
  const Dict* asDict() const;
  Dict* asDict();

  // The lenient readings that the preference readers use on values other programs wrote:
  // boolValue: Boolean as is; numbers: non-zero; text: skip leading blanks, one sign and
  // leading zeros, then true on Y, y, T, t or 1-9. Anything else false.
  bool boolValue() const;
  // integerValue: Integer as is, Real truncated, Boolean 0/1, text: leading decimal
  // digits (after blanks and a sign), else 0.
  std::int64_t integerValue() const;

  // Dictionary helpers (no-ops / None on other kinds).
  const PropertyList* find(const std::string& key) const;
  PropertyList get(const std::string& key) const;        // None when absent
  void set(const std::string& key, PropertyList value);  // makes this a Dict when None
  bool erase(const std::string& key);

  bool operator==(const PropertyList& other) const;
  bool operator!=(const PropertyList& other) const { return !(*this == other); }

  // A short text for logs (never used for secrets).
  std::string debugDescription() const;

 private:
  struct Value;
  std::shared_ptr<const Value> v_;  // copy-on-write
};

// Parsing and serialising. parse() accepts XML and binary property lists and
// returns nullopt for anything that is not one.
std::optional<PropertyList> parsePlist(const std::string& bytes);
// Empty when a text or key holds what XML 1.0 cannot carry (a control character other
// than tab, line feed and carriage return, U+FFFE, U+FFFF, or bytes that are not UTF-8):
// such a value is refused rather than changed, so that a file never stores something
// other than what it was given.
std::string toXmlPlist(const PropertyList& root);

}  // namespace platform::store
