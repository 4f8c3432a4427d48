/*
 * Names the kind of a property-list or JSON value in one word, and rebuilds a property list as a
 * JSON tree. The whole-record readers put the word into BadKey::found when a key does not decode.
 * The conversion recurses through arrays and dictionaries and fails as a whole at the first value
 * without a JSON form, which instanceOf depends on before its strict read.
 */
#include "viewer/core/HLVRecord.h"

#include <cmath>

namespace viewer::record {

std::string describe(const PropertyList& value) {
  switch (value.kind()) {
    case PropertyList::Kind::None:
      return "nothing";
    case PropertyList::Kind::String:
      return "text";
    case PropertyList::Kind::Integer:
      return "integer";
    case PropertyList::Kind::Real:
      return "real";
    case PropertyList::Kind::Boolean:
      return "Boolean";
    case PropertyList::Kind::Date:
      return "date";
    case PropertyList::Kind::Data:
      return "data";
    case PropertyList::Kind::Array:
      return "list";
    case PropertyList::Kind::Dict:
      return "dictionary";
  }
  return "unknown";
}

std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::string:
      return "text";
    case Json::value_t::number_integer:
    // The JSON parser tags 5 as unsigned and -5 as signed; both must report the same word.
    case Json::value_t::number_unsigned:
      return "integer";
    case Json::value_t::number_float:
      return "real";
    case Json::value_t::boolean:
      return "Boolean";
    case Json::value_t::array:
      return "list";
    case Json::value_t::object:
      return "dictionary";
    default:
      return "unknown";
  }
}

std::optional<Json> plistToJson(const PropertyList& value) {
  switch (value.kind()) {
    case PropertyList::Kind::String:
      return Json(*value.asString());
    case PropertyList::Kind::Integer:
      return Json(*value.asInteger());
    case PropertyList::Kind::Real: {
      const double d = *value.asReal();
      // Serialised, NaN or an infinity would turn into null, which the record readers take for an
      // absent field.
      if (!std::isfinite(d))
        return std::nullopt;
      return Json(d);
    }
    case PropertyList::Kind::Boolean:
      return Json(*value.asBoolean());
    case PropertyList::Kind::Array: {
      Json a = Json::array();
      for (const PropertyList& e : *value.asArray()) {
        auto j = plistToJson(e);
        if (!j)
          return std::nullopt;
        a.push_back(std::move(*j));
      }
      return a;
    }
    case PropertyList::Kind::Dict: {
      Json o = Json::object();
      for (const auto& [k, e] : *value.asDict()) {
        auto j = plistToJson(e);
        if (!j)
          return std::nullopt;
        o[k] = std::move(*j);
      }
      return o;
    }
    // An empty value also fails instead of becoming null, so a dictionary holding one does not
    // convert.
    case PropertyList::Kind::None:
    case PropertyList::Kind::Date:
    case PropertyList::Kind::Data:
      break;
  }
  return std::nullopt;
}

}  // namespace viewer::record
