/*
 * Keeps a property-list tree as a cheap handle on a shared, reference-counted variant, and
 * converts it from outside bytes and back to XML through libplist. Reading looks straight into the
 * shared value; the non-const accessors give the handle its own copy before handing out a writable
 * pointer, and set and erase work through them. Parsing first scans the raw bytes for size,
 * nesting and node count, then lets libplist build its tree, then copies that tree into values.
 * Writing runs the other way: check the texts, build libplist nodes, print them, and escape
 * carriage returns.
 */
#include "platform/store/PropertyList.h"

#include <plist/plist.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <type_traits>
#include <variant>

namespace platform::store {

struct PropertyList::Value {
  // The order of the alternatives must match the Kind enumeration, because kind() casts the index:
  // std::int64_t is alternative 2 and Kind::Integer is 2. Adding or moving one here means doing
  // the same in the header.
  std::variant<std::monostate, std::string, std::int64_t, double, bool, Date, Bytes, Array, Dict> v;
};

namespace {

// Property lists count dates from 2001-01-01T00:00:00Z.
constexpr std::int64_t kAppleEpochOffsetSeconds = 978307200;

// Bounds for outside files: a preference file is a few kilobytes; a deeper or larger
// tree is not one of ours and would only cost stack and memory.
constexpr std::size_t kMaxInputBytes = 64u * 1024u * 1024u;
// One limit serves three counts: open XML elements, objects on a binary path, and the recursion of
// fromNode.
constexpr int kMaxDepth = 256;
// 1,048,576 nodes. Binary input is held to this after shared objects are expanded; XML may have
// twice as many elements, since keys are elements too.
constexpr std::uint64_t kMaxNodes = 1u << 20;

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

// None is a null pointer, so an empty PropertyList allocates nothing and every accessor has to
// test v_ before looking inside.
PropertyList::PropertyList() = default;
// A null pointer becomes an empty String, not None. Without this overload a string literal would
// pick the bool constructor, as pointer to bool is a built-in conversion and beats the one to
// std::string.
PropertyList::PropertyList(const char* s)
    : v_(std::make_shared<Value>(Value{std::string(s ? s : "")})) {}
PropertyList::PropertyList(std::string s) : v_(std::make_shared<Value>(Value{std::move(s)})) {}
PropertyList::PropertyList(std::int64_t i) : v_(std::make_shared<Value>(Value{i})) {}
// Without this overload a plain int would be ambiguous between the 64-bit integer, double and bool
// constructors.
PropertyList::PropertyList(int i)
    : v_(std::make_shared<Value>(Value{static_cast<std::int64_t>(i)})) {}
PropertyList::PropertyList(double d) : v_(std::make_shared<Value>(Value{d})) {}
PropertyList::PropertyList(bool b) : v_(std::make_shared<Value>(Value{b})) {}
PropertyList::PropertyList(Date d) : v_(std::make_shared<Value>(Value{d})) {}
PropertyList::PropertyList(Bytes data) : v_(std::make_shared<Value>(Value{std::move(data)})) {}
PropertyList::PropertyList(Array a) : v_(std::make_shared<Value>(Value{std::move(a)})) {}
PropertyList::PropertyList(Dict d) : v_(std::make_shared<Value>(Value{std::move(d)})) {}

PropertyList::Kind PropertyList::kind() const {
  if (!v_)
    return Kind::None;
  return static_cast<Kind>(v_->v.index());
}

// The pointer reaches into the shared Value, so it is good only while some PropertyList still
// holds that Value. The same goes for asData, asArray and asDict.
const std::string* PropertyList::asString() const {
  return v_ ? std::get_if<std::string>(&v_->v) : nullptr;
}

std::optional<std::int64_t> PropertyList::asInteger() const {
  if (const auto* p = v_ ? std::get_if<std::int64_t>(&v_->v) : nullptr)
    return *p;
  return std::nullopt;
}

std::optional<double> PropertyList::asReal() const {
  if (const auto* p = v_ ? std::get_if<double>(&v_->v) : nullptr)
    return *p;
  return std::nullopt;
}

std::optional<bool> PropertyList::asBoolean() const {
  if (const auto* p = v_ ? std::get_if<bool>(&v_->v) : nullptr)
    return *p;
  return std::nullopt;
}

std::optional<PropertyList::Date> PropertyList::asDate() const {
  if (const auto* p = v_ ? std::get_if<Date>(&v_->v) : nullptr)
    return *p;
  return std::nullopt;
}

const PropertyList::Bytes* PropertyList::asData() const {
  return v_ ? std::get_if<Bytes>(&v_->v) : nullptr;
}

const PropertyList::Array* PropertyList::asArray() const {
  return v_ ? std::get_if<Array>(&v_->v) : nullptr;
}

const PropertyList::Dict* PropertyList::asDict() const {
  return v_ ? std::get_if<Dict>(&v_->v) : nullptr;
}

// Mutable access detaches a shared value first (copy-on-write). Every Value is made by
// make_shared<Value>, so casting away the const of a value we own alone is sound.
PropertyList::Array* PropertyList::asArray() {
  // The kind is tested before the detach, so asking for the wrong kind costs no copy.
  if (!isArray())
    return nullptr;
  // The copy is one level deep: the new vector's items still share their own Values and detach in
  // turn when they are changed. Fetch the pointer again after copying this object, since one kept
  // from before would write into a Value that both copies now share.
  if (v_.use_count() > 1)
    v_ = std::make_shared<Value>(*v_);
  return std::get_if<Array>(&const_cast<Value*>(v_.get())->v);
}

PropertyList::Dict* PropertyList::asDict() {
  if (!isDict())
    return nullptr;
  if (v_.use_count() > 1)
    v_ = std::make_shared<Value>(*v_);
  return std::get_if<Dict>(&const_cast<Value*>(v_.get())->v);
}

bool PropertyList::boolValue() const {
  switch (kind()) {
    case Kind::Boolean:
      return *asBoolean();
    case Kind::Integer:
      return *asInteger() != 0;
    case Kind::Real:
      return *asReal() != 0.0;
    case Kind::String: {
      const std::string& s = *asString();
      std::size_t i = 0;
      while (i < s.size() && isBlank(s[i]))
        ++i;
      if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        ++i;
      // For "  +0012" the scan passes two blanks, the sign and two zeros and stops at 1, giving
      // true; "000" runs to the end and gives false.
      while (i < s.size() && s[i] == '0')
        ++i;
      if (i >= s.size())
        return false;
      const char c = s[i];
      // Just this one character decides; what follows it is not read.
      return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
    }
    default:
      return false;
  }
}

std::int64_t PropertyList::integerValue() const {
  switch (kind()) {
    case Kind::Integer:
      return *asInteger();
    case Kind::Boolean:
      return *asBoolean() ? 1 : 0;
    case Kind::Real: {
      const double d = *asReal();
      // NaN fails both comparisons below and would reach the cast, which is undefined for it.
      if (std::isnan(d))
        return 0;
      // The literal rounds to exactly 2^63, the first double too large for the type. The largest
      // 64-bit integer has no double of its own, hence >= and not >.
      if (d >= 9.2233720368547758e18)
        return std::numeric_limits<std::int64_t>::max();
      if (d <= -9.2233720368547758e18)
        return std::numeric_limits<std::int64_t>::min();
      return static_cast<std::int64_t>(d);
    }
    case Kind::String: {
      const std::string& s = *asString();
      std::size_t i = 0;
      while (i < s.size() && isBlank(s[i]))
        ++i;
      bool negative = false;
      // The sign is consumed here whichever it is; the value is gathered as an unsigned magnitude.
      if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
      // A number beyond 64 bits reads as the largest (or smallest) one, never wrapped.
      std::uint64_t value = 0;
      // The negative side reaches one further: 9223372036854775808 against 9223372036854775807.
      const std::uint64_t limit = negative
                                      ? std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1
                                      : std::uint64_t(std::numeric_limits<std::int64_t>::max());
      for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        const unsigned digit = static_cast<unsigned>(s[i] - '0');
        // Tests value * 10 + digit > limit without computing the product, which could wrap. With
        // value 922337203685477580 and the positive limit, digit 7 gives (limit - 7) / 10 =
        // 922337203685477580 and is accepted, while digit 8 gives 922337203685477579 and clamps.
        if (value > (limit - digit) / 10) {
          value = limit;
          break;
        }
        value = value * 10 + digit;
      }
      // Negation is done unsigned, because the magnitude 2^63 has no positive signed form; 0 -
      // 2^63 stays 2^63 and converts to the smallest integer.
      if (negative)
        return value == 0 ? 0 : static_cast<std::int64_t>(0 - value);
      return static_cast<std::int64_t>(value);
    }
    default:
      return 0;
  }
}

// Null means either that the key is absent or that this is not a Dict. The pointer leads to the
// entry itself, so it must not be used after that entry is erased.
const PropertyList* PropertyList::find(const std::string& key) const {
  const Dict* d = asDict();
  if (!d)
    return nullptr;
  auto it = d->find(key);
  return it == d->end() ? nullptr : &it->second;
}

// The copy shares the entry's Value, so it is cheap even for a large subtree. An entry that holds
// None looks the same as a missing one here; find tells them apart.
PropertyList PropertyList::get(const std::string& key) const {
  const PropertyList* p = find(key);
  return p ? *p : PropertyList();
}

// The value is taken by copy, which also keeps trees free of cycles: in d.set("k", d) the
// parameter holds a second reference, so asDict detaches d and the entry receives the old Value.
void PropertyList::set(const std::string& key, PropertyList value) {
  if (isNone())
    *this = dict();
  if (Dict* d = asDict())
    (*d)[key] = std::move(value);
}

bool PropertyList::erase(const std::string& key) {
  // Looking first avoids detaching a shared Value for a key that is not there, and it proves this
  // is a Dict, so asDict below cannot return null.
  if (!find(key))
    return false;
  return asDict()->erase(key) > 0;
}

bool PropertyList::operator==(const PropertyList& other) const {
  // Copies that still share a Value are equal without a walk, and so are two Nones. A Real holding
  // NaN therefore equals its own copy, though not another NaN made separately.
  if (v_ == other.v_)
    return true;
  // Kinds are not converted, so Integer 1 differs from Real 1.0. Equal kinds also ensure that
  // std::get below finds the alternative it asks for.
  if (kind() != other.kind())
    return false;
  if (!v_ || !other.v_)
    return !v_ && !other.v_;
  // Array and Dict compare their items with this same operator, so the comparison recurses through
  // the tree.
  return std::visit(
      [&](const auto& a) {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return true;
        } else {
          return a == std::get<T>(other.v_->v);
        }
      },
      v_->v);
}

// Builds the text recursively, in the manner of {a = (1, "two")}. Strings are put out without
// escaping, and Data shows its size but not its bytes.
std::string PropertyList::debugDescription() const {
  std::ostringstream out;
  switch (kind()) {
    case Kind::None:
      out << "(none)";
      break;
    case Kind::String:
      out << '"' << *asString() << '"';
      break;
    case Kind::Integer:
      out << *asInteger();
      break;
    case Kind::Real:
      out << *asReal();
      break;
    case Kind::Boolean:
      out << (*asBoolean() ? "true" : "false");
      break;
    case Kind::Date:
      out << "date("
          << std::chrono::duration_cast<std::chrono::seconds>(asDate()->time_since_epoch()).count()
          << ")";
      break;
    case Kind::Data:
      out << "data(" << asData()->size() << " bytes)";
      break;
    case Kind::Array: {
      out << '(';
      bool first = true;
      for (const auto& item : *asArray()) {
        out << (first ? "" : ", ") << item.debugDescription();
        first = false;
      }
      out << ')';
      break;
    }
    case Kind::Dict: {
      out << '{';
      bool first = true;
      for (const auto& [key, item] : *asDict()) {
        out << (first ? "" : "; ") << key << " = " << item.debugDescription();
        first = false;
      }
      out << '}';
      break;
    }
  }
  return out.str();
}

// ---- libplist bridge ------------------------------------------------------------------

namespace {

// plist_free releases a node together with its children, so only the root of a tree may be held by
// a PlistPtr.
struct PlistDeleter {
  void operator()(plist_t p) const {
    if (p)
      plist_free(p);
  }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// Copies a libplist node and everything below it; the nodes stay owned by their tree. A nullopt
// from any child is passed up through the containers, so a tree is converted whole or not at all.
std::optional<PropertyList> fromNode(plist_t node, int depth) {
  if (depth > kMaxDepth)
    return std::nullopt;
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      std::uint8_t b = 0;
      plist_get_bool_val(node, &b);
      return PropertyList(b != 0);
    }
    case PLIST_UINT: {
      // libplist keeps every integer as 64 unsigned bits; a negative integer is its two's
      // complement.
      std::uint64_t u = 0;
      plist_get_uint_val(node, &u);
      // The conversion to signed restores the sign: 2^64 - 5 becomes -5.
      return PropertyList(static_cast<std::int64_t>(u));
    }
    case PLIST_REAL: {
      double d = 0;
      plist_get_real_val(node, &d);
      return PropertyList(d);
    }
    case PLIST_STRING: {
      std::uint64_t length = 0;
      // The pointer belongs to the node, so the text is copied out while the tree is alive. The
      // length is passed along so that the copy does not depend on a terminator.
      const char* s = plist_get_string_ptr(node, &length);
      return PropertyList(s ? std::string(s, length) : std::string());
    }
    case PLIST_DATA: {
      std::uint64_t length = 0;
      const char* bytes = plist_get_data_ptr(node, &length);
      PropertyList::Bytes data;
      if (bytes && length)
        data.assign(bytes, bytes + length);
      return PropertyList(std::move(data));
    }
    case PLIST_DATE: {
      std::int32_t sec = 0, usec = 0;
      plist_get_date_val(node, &sec, &usec);
      // The sum is made in 64 bits because a late date plus the offset exceeds 32. For example
      // 636527167 + 978307200 = 1614834367, which is 2021-03-04T05:06:07Z. The cast below is
      // needed because the tick of system_clock differs between platforms.
      const auto since1970 = std::chrono::seconds(std::int64_t(sec) + kAppleEpochOffsetSeconds) +
                             std::chrono::microseconds(usec);
      return PropertyList(
          PropertyList::Date(std::chrono::duration_cast<PropertyList::Date::duration>(since1970)));
    }
    case PLIST_ARRAY: {
      PropertyList::Array items;
      const std::uint32_t n = plist_array_get_size(node);
      items.reserve(n);
      for (std::uint32_t i = 0; i < n; ++i) {
        plist_t child = plist_array_get_item(node, i);
        // Skipping a missing item would shift the ones after it, so the whole array is refused.
        if (!child)
          return std::nullopt;
        auto value = fromNode(child, depth + 1);
        if (!value)
          return std::nullopt;
        items.push_back(std::move(*value));
      }
      return PropertyList(std::move(items));
    }
    case PLIST_DICT: {
      PropertyList::Dict entries;
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
      if (!it)
        return PropertyList(std::move(entries));
      // Stays empty until the iterator reports its end, so leaving the loop early yields nullopt,
      // and both ways out pass the free of the iterator.
      std::optional<PropertyList> result;
      for (;;) {
        char* key = nullptr;
        plist_t child = nullptr;
        plist_dict_next_item(node, it, &key, &child);
        // A null child marks the end of the dictionary. The key is an allocated copy that has to
        // be freed on every path, while the child still belongs to the tree.
        if (!child) {
          free(key);
          result = PropertyList(std::move(entries));
          break;
        }
        auto value = fromNode(child, depth + 1);
        if (!value || !key) {
          free(key);
          break;
        }
        // Assignment, not insertion: should a key come twice, the later value stands.
        entries[key] = std::move(*value);
        free(key);
      }
      free(it);
      return result;
    }
    case PLIST_UID: {
      // Archive object references: kept as their number.
      std::uint64_t u = 0;
      // The result has kind Integer, so writing it back produces an integer and not a reference.
      plist_get_uid_val(node, &u);
      return PropertyList(static_cast<std::int64_t>(u));
    }
    default:
      return std::nullopt;
  }
}

// Builds a new node that the caller owns; appending or setting it hands it over to the parent.
// None has no node: containers leave it out, so an Array of 1, None, 2 is written with two items.
plist_t toNode(const PropertyList& value) {
  switch (value.kind()) {
    case PropertyList::Kind::None:
      return nullptr;
    case PropertyList::Kind::String:
      // Passing a C string is enough because toXmlPlist has already refused texts that contain a
      // NUL.
      return plist_new_string(value.asString()->c_str());
    case PropertyList::Kind::Integer:
      return plist_new_uint(static_cast<std::uint64_t>(*value.asInteger()));
    case PropertyList::Kind::Real:
      return plist_new_real(*value.asReal());
    case PropertyList::Kind::Boolean:
      return plist_new_bool(*value.asBoolean() ? 1 : 0);
    case PropertyList::Kind::Date: {
      const auto us =
          std::chrono::duration_cast<std::chrono::microseconds>(value.asDate()->time_since_epoch())
              .count() -
          kAppleEpochOffsetSeconds * 1000000;
      std::int64_t sec = us / 1000000;
      std::int64_t usec = us % 1000000;
      // Division rounds toward zero, but the microseconds must not be negative. One microsecond
      // before 2001 gives sec 0 and usec -1, which becomes sec -1 and usec 999999.
      if (usec < 0) {
        usec += 1000000;
        sec -= 1;
      }
      // libplist takes 32-bit seconds from 2001, roughly the years 1932 to 2069; dates outside
      // that range are moved to its ends. This comes after the borrow above, which can itself step
      // below the minimum.
      if (sec > std::numeric_limits<std::int32_t>::max())
        sec = std::numeric_limits<std::int32_t>::max();
      if (sec < std::numeric_limits<std::int32_t>::min())
        sec = std::numeric_limits<std::int32_t>::min();
      return plist_new_date(static_cast<std::int32_t>(sec), static_cast<std::int32_t>(usec));
    }
    case PropertyList::Kind::Data: {
      const auto& bytes = *value.asData();
      return plist_new_data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    case PropertyList::Kind::Array: {
      plist_t node = plist_new_array();
      for (const auto& item : *value.asArray()) {
        if (plist_t child = toNode(item))
          plist_array_append_item(node, child);
      }
      return node;
    }
    case PropertyList::Kind::Dict: {
      plist_t node = plist_new_dict();
      for (const auto& [key, item] : *value.asDict()) {
        if (plist_t child = toNode(item))
          plist_dict_set_item(node, key.c_str(), child);
      }
      return node;
    }
  }
  return nullptr;
}

// Whether XML 1.0 can hold the text: well-formed UTF-8 of characters in its Char
// production (no C0 control but tab, line feed and carriage return; no U+FFFE, U+FFFF).
// Any other text would make the whole file unreadable to other programs, and libplist
// would cut a text at its first NUL.
bool xmlCanCarry(const std::string& s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
        return false;
      ++i;
      continue;
    }
    std::size_t len = 0;
    std::uint32_t cp = 0, min = 0;
    // C0 and C1 could only start overlong forms and F5 upward would pass U+10FFFF, so they fall
    // through to the refusal, as does a stray continuation byte. For é, bytes C3 A9, cp starts as
    // 3 and becomes (3 << 6) | 0x29 = 0xE9.
    if (c >= 0xC2 && c <= 0xDF)
      len = 2, cp = c & 0x1F, min = 0x80;
    else if ((c & 0xF0) == 0xE0)
      len = 3, cp = c & 0x0F, min = 0x800;
    else if (c >= 0xF0 && c <= 0xF4)
      len = 4, cp = c & 0x07, min = 0x10000;
    else
      return false;
    // A sequence cut off by the end of the text must be caught before its continuation bytes are
    // read.
    if (n - i < len)
      return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80)
        return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // The smallest value for each length rejects overlong forms such as E0 80 80, which decodes to
    // 0. ED A0 80 decodes to the surrogate U+D800, and F4 90 80 80 to 0x110000.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE ||
        cp == 0xFFFF) {
      return false;
    }
    i += len;
  }
  return true;
}

// Dictionary keys are checked like values, since they are written as text too. Kinds without text
// pass.
bool xmlCanCarryTexts(const PropertyList& value) {
  if (const std::string* text = value.asString())
    return xmlCanCarry(*text);
  if (const auto* array = value.asArray()) {
    for (const auto& item : *array) {
      if (!xmlCanCarryTexts(item))
        return false;
    }
  }
  if (const auto* dict = value.asDict()) {
    for (const auto& [key, item] : *dict) {
      if (!xmlCanCarry(key) || !xmlCanCarryTexts(item))
        return false;
    }
  }
  return true;
}

// libplist parses containers recursively, so a hostile file nested deeply enough would
// exhaust the stack before we could refuse it. These scans bound the nesting first.

// XML: the nesting of elements, counted over every element so that no form of container
// slips through; comments, processing instructions and CDATA are skipped. The number of
// elements is bounded too (a key and its value are two).
bool xmlNestingWithin(const std::string& s, int limit) {
  int depth = 0;
  std::uint64_t elements = 0;
  std::size_t i = 0;
  // When the end mark is missing, i moves to the end of the text and the outer search stops.
  const auto skipPast = [&](const char* end) {
    const auto at = s.find(end, i);
    i = at == std::string::npos ? s.size() : at + std::strlen(end);
  };
  while ((i = s.find('<', i)) != std::string::npos) {
    // Comments and CDATA must be tested before the general "<!" case, which would stop at the
    // first '>' inside them and then count their contents as elements.
    if (s.compare(i, 4, "<!--") == 0) {
      skipPast("-->");
    } else if (s.compare(i, 9, "<![CDATA[") == 0) {
      skipPast("]]>");
    } else if (s.compare(i, 2, "<?") == 0 || s.compare(i, 2, "<!") == 0) {
      skipPast(">");
    } else if (s.compare(i, 2, "</") == 0) {
      --depth;
      skipPast(">");
    } else {
      const auto close = s.find('>', i);
      if (close == std::string::npos)
        return true;  // truncated: the parser refuses it
      // A self-closed element adds no depth but is still counted below. The plist element takes
      // one level itself, so a limit of 256 leaves room for 255 arrays inside it.
      if (s[close - 1] != '/' && ++depth > limit)
        return false;
      if (++elements > 2 * kMaxNodes)
        return false;
      i = close + 1;
    }
  }
  return true;
}

// The caller must have checked that n bytes are there and that n is at most 8. Bytes 01 02 read as
// 258.
std::uint64_t readBigEndian(const unsigned char* p, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t k = 0; k < n; ++k)
    v = (v << 8) | p[k];
  return v;
}

// Binary: walks the object graph from the top object without recursion, checking every
// offset and reference on the way, and refuses cycles and paths longer than limit.
bool binaryWellFormed(const std::string& s, int limit) {
  const auto* data = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t size = s.size();
  if (size < 8 + 32)
    return false;
  // The last 32 bytes describe the file: widths of table entries and references in bytes 6 and 7,
  // then object count, top object and offset table position, 8 bytes each. Objects lie between the
  // 8-byte header and the table.
  const unsigned char* trailer = data + size - 32;
  const std::size_t offsetSize = trailer[6];
  const std::size_t refSize = trailer[7];
  const std::uint64_t count = readBigEndian(trailer + 8, 8);
  const std::uint64_t top = readBigEndian(trailer + 16, 8);
  const std::uint64_t tableAt = readBigEndian(trailer + 24, 8);
  const std::size_t tableEnd = size - 32;
  if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8)
    return false;
  if (count == 0 || top >= count || tableAt < 8 || tableAt > tableEnd)
    return false;
  // More objects than the expansion cap cannot be a file of ours; refusing them also
  // bounds the bookkeeping below.
  if (count > kMaxNodes || count > (tableEnd - tableAt) / offsetSize)
    return false;

  // Where the references of a container lie.
  struct Refs {
    std::size_t at = 0;
    std::uint64_t n = 0;
  };
  // Checks one object and finds the references of a container; false when malformed.
  // Texts with a NUL are refused too: libplist asserts on such a dictionary key.
  const auto refsOf = [&](std::uint64_t index, Refs& out) -> bool {
    // The index must be below count, which the callers check first; the table was shown above to
    // hold that many entries.
    const std::uint64_t off = readBigEndian(data + tableAt + index * offsetSize, offsetSize);
    if (off < 8 || off >= tableAt)
      return false;
    const unsigned marker = data[off];
    // The high half of the marker is the type and the low half a count: A3 is an array of three
    // items.
    const unsigned type = marker >> 4;
    out = {};
    const bool container = type == 0xA || type == 0xB || type == 0xC || type == 0xD;
    const bool text = type == 0x5 || type == 0x6;
    if (!container && !text)
      return true;
    std::uint64_t n = marker & 0x0F;
    std::size_t at = off + 1;
    // A low half of F means that the count follows as an integer object, whose own low half is the
    // power of two of its width: after AF, the byte 13 announces 8 bytes.
    if (n == 0x0F) {
      if (at >= tableAt || (data[at] >> 4) != 0x1)
        return false;
      const std::size_t width = std::size_t(1) << (data[at] & 0x0F);
      if (width > 8 || at + 1 + width > tableAt)
        return false;
      n = readBigEndian(data + at + 1, width);
      at += 1 + width;
    }
    // Bounding n by the file size here keeps the doubling for dictionaries below from overflowing.
    if (n > tableAt)
      return false;
    if (text) {
      const std::size_t unit = type == 0x6 ? 2 : 1;
      if (n > (tableAt - at) / unit)
        return false;
      for (std::uint64_t k = 0; k < n; ++k) {
        // In two-byte text a single zero byte is normal, as in 00 41 for A; both must be zero to
        // make a NUL.
        if (data[at + k * unit] == 0 && (unit == 1 || data[at + k * unit + 1] == 0)) {
          return false;
        }
      }
      return true;
    }
    // A dictionary lists all its key references and then all its values: D1 01 02 has key object 1
    // and value object 2.
    const std::uint64_t refs = type == 0xD ? n * 2 : n;
    if (refs > (tableAt - at) / refSize)
      return false;
    out = {at, refs};
    return true;
  };

  // Post-order walk keeping, per finished object, the height of its subtree and the
  // number of nodes it expands to: libplist copies a shared object at every reference,
  // so a small file of shared references could otherwise expand without bound.
  enum : std::uint8_t { kUnseen, kOnPath, kDone };
  std::vector<std::uint8_t> state(count, kUnseen);
  // Sixteen bits are enough, as the walk refuses paths longer than limit.
  std::vector<std::uint16_t> height(count, 0);
  std::vector<std::uint64_t> expanded(count, 0);
  struct Frame {
    std::uint64_t index;
    Refs refs;
    std::uint64_t next = 0;
    std::uint16_t childHeight = 0;
    std::uint64_t childNodes = 0;
  };
  std::vector<Frame> path;
  Frame first{top, {}};
  if (!refsOf(top, first.refs))
    return false;
  state[top] = kOnPath;
  path.push_back(first);
  while (!path.empty()) {
    Frame& f = path.back();
    // Objects without references arrive here on their first turn and finish with height 1 and one
    // node.
    if (f.next == f.refs.n) {
      // Copied out because f dangles once its frame is popped.
      const std::uint64_t index = f.index;
      state[index] = kDone;
      height[index] = static_cast<std::uint16_t>(f.childHeight + 1);
      expanded[index] = f.childNodes + 1;
      path.pop_back();
      if (!path.empty()) {
        Frame& parent = path.back();
        parent.childHeight = std::max(parent.childHeight, height[index]);
        parent.childNodes += expanded[index];
        if (parent.childNodes > kMaxNodes)
          return false;
      }
      continue;
    }
    const std::uint64_t child = readBigEndian(data + f.refs.at + f.next * refSize, refSize);
    // Advanced before the push below, which may move the frames and leave f dangling; the next
    // turn fetches the top frame anew.
    ++f.next;
    // A child that is still on the path is its own ancestor, so following it would never end.
    if (child >= count || state[child] == kOnPath)
      return false;
    // A shared subtree is not walked again, but its stored height is tested against the present
    // path, which may be deeper than the first. At 200 objects, a subtree of height 57 makes 257
    // and is refused.
    if (state[child] == kDone) {
      if (path.size() + height[child] > static_cast<std::size_t>(limit))
        return false;
      f.childHeight = std::max(f.childHeight, height[child]);
      f.childNodes += expanded[child];
      // Testing after each addition keeps the sums small, so they cannot wrap. With two references
      // per level the subtrees count 1, 3, 7 and so on, and pass the cap after about twenty
      // levels.
      if (f.childNodes > kMaxNodes)
        return false;
      continue;
    }
    if (path.size() >= static_cast<std::size_t>(limit))
      return false;
    Frame next{child, {}};
    if (!refsOf(child, next.refs))
      return false;
    state[child] = kOnPath;
    path.push_back(next);
  }
  return true;
}

}  // namespace

std::optional<PropertyList> parsePlist(const std::string& bytes) {
  // The size limit also makes the cast to 32 bits further down lossless.
  if (bytes.empty() || bytes.size() > kMaxInputBytes)
    return std::nullopt;
  const bool binary = bytes.compare(0, 8, "bplist00") == 0;
  // XML cannot hold a NUL character; libplist would keep it inside a text.
  if (!binary && bytes.find('\0') != std::string::npos)
    return std::nullopt;
  // Both scans have to come before plist_from_memory, whose recursion they bound. Input without
  // the binary header is scanned as XML.
  if (binary ? !binaryWellFormed(bytes, kMaxDepth) : !xmlNestingWithin(bytes, kMaxDepth)) {
    return std::nullopt;
  }
  plist_t raw = nullptr;
  // The returned status is not used; a null root is what marks a failed parse.
  plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &raw);
  PlistPtr root(raw);
  if (!root)
    return std::nullopt;
  // The result holds copies, so the libplist tree can be freed as root goes out of scope.
  return fromNode(root.get(), 0);
}

std::string toXmlPlist(const PropertyList& root) {
  // None at the top is written as an empty dictionary. The conditional makes a temporary that
  // shares the Value, and the reference keeps it alive to the end of the function.
  const PropertyList& tree = root.isNone() ? PropertyList::dict() : root;
  // Has to run before toNode, which passes texts on as C strings.
  if (!xmlCanCarryTexts(tree))
    return {};
  PlistPtr node(toNode(tree));
  if (!node)
    return {};
  char* xml = nullptr;
  std::uint32_t length = 0;
  plist_to_xml(node.get(), &xml, &length);
  // Copied first, because the buffer belongs to libplist and goes back through its own release
  // function.
  std::string raw = xml ? std::string(xml, length) : std::string();
  if (xml)
    plist_to_xml_free(xml);
  // libplist writes a carriage return as it is, and XML readers turn it into a line feed;
  // as a character reference it reads back unchanged everywhere. The writer puts none in
  // the markup itself, so every one found belongs to a text.
  std::string out;
  // A lower bound: each carriage return grows from one byte to five.
  out.reserve(raw.size());
  for (char c : raw) {
    if (c == '\r')
      out += "&#13;";
    else
      out += c;
  }
  return out;
}

}  // namespace platform::store
