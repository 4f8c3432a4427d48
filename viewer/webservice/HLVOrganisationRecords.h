#pragma once
// The organisation edition's deployment validation. No call sends it yet; the records keep
// its keys so that the vocabulary is complete.
#include <cstdint>
#include <optional>
#include <string>

#include "viewer/core/HLVRecord.h"

namespace viewer {

struct HLVOrdHostValidateIdResponse {
  std::optional<std::string> group_info;
  std::optional<std::string> username;
  std::optional<std::string> app_password;
  std::optional<std::string> hide_tray;

  static const record::FieldTable<HLVOrdHostValidateIdResponse>& fields();
  bool operator==(const HLVOrdHostValidateIdResponse&) const = default;
};

struct HLVOrdHostValidateIDGenericResponse {
  std::optional<std::string> status;
  std::optional<std::int64_t> code;
  std::optional<HLVOrdHostValidateIdResponse> message;

  static const record::FieldTable<HLVOrdHostValidateIDGenericResponse>& fields();
  bool operator==(const HLVOrdHostValidateIDGenericResponse&) const = default;
};

struct HLVOrdHostValidateIdRequest {
  std::optional<std::string> deviceID;
  std::optional<std::string> deploymentID;

  static const record::FieldTable<HLVOrdHostValidateIdRequest>& fields();
  bool operator==(const HLVOrdHostValidateIdRequest&) const = default;
};

}  // namespace viewer
