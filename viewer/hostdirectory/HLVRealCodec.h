#pragma once
// Floating-point fields: the back end writes group dates as JSON numbers, whole or not, so
// any JSON number reads as a real; every other kind is a wrong kind.
#include <optional>

#include "viewer/core/HLVRecord.h"

namespace viewer::record {

template <>
struct Codec<double> {
  static constexpr Kind kind = Kind::Integer;
  static constexpr const char* name = "real";
  static PropertyList toPlist(double v) { return PropertyList(v); }
  static std::optional<double> fromPlist(const PropertyList& p) {
    if (p.isReal())
      return p.asReal();
    if (p.isInteger())
      return static_cast<double>(*p.asInteger());
    return std::nullopt;
  }
  static Json toJson(double v) { return Json(v); }
  static std::optional<double> fromJson(const Json& j) {
    if (j.is_number())
      return j.get<double>();
    return std::nullopt;
  }
};

}  // namespace viewer::record
