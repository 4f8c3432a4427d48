/*
 * Ties the JSON keys of the deployment validation records to their members, one table per record;
 * the generic response's "message" nests the first record.
 */
#include "viewer/webservice/HLVOrganisationRecords.h"

namespace viewer {

// The table is a function-local static, built once on the first call even when threads race, so
// the returned reference stays usable afterwards. A new member needs an entry here to be covered.
const record::FieldTable<HLVOrdHostValidateIdResponse>& HLVOrdHostValidateIdResponse::fields() {
  static const auto table = [] {
    using R = HLVOrdHostValidateIdResponse;
    record::FieldTable<R> t;
    t.add("group_info", &R::group_info)
        .add("username", &R::username)
        .add("app_password", &R::app_password)
        .add("hide_tray", &R::hide_tray);
    return t;
  }();
  return table;
}

const record::FieldTable<HLVOrdHostValidateIDGenericResponse>&
HLVOrdHostValidateIDGenericResponse::fields() {
  static const auto table = [] {
    using R = HLVOrdHostValidateIDGenericResponse;
    record::FieldTable<R> t;
    t.add("status", &R::status).add("code", &R::code).add("message", &R::message);
    return t;
  }();
  return table;
}

const record::FieldTable<HLVOrdHostValidateIdRequest>& HLVOrdHostValidateIdRequest::fields() {
  static const auto table = [] {
    using R = HLVOrdHostValidateIdRequest;
    record::FieldTable<R> t;
    t.add("deviceID", &R::deviceID).add("deploymentID", &R::deploymentID);
    return t;
  }();
  return table;
}

}  // namespace viewer
