/*
 * Ties the field names of two records to their members, one table for each record.
 */
#include "viewer/core/HLVHostDirectoryRecords.h"

namespace viewer {

// Built on the first call, once even with several threads, and kept for the rest of the run, so
// the reference stays valid.
const record::FieldTable<HLVUpdateUserSettings>& HLVUpdateUserSettings::fields() {
  static const auto table = [] {
    record::FieldTable<HLVUpdateUserSettings> t;
    t.add("is_admin", &HLVUpdateUserSettings::is_admin)
        .add("sso_flag", &HLVUpdateUserSettings::sso_flag);
    return t;
  }();
  return table;
}

const record::FieldTable<HLVWindowsHostCredentials>& HLVWindowsHostCredentials::fields() {
  static const auto table = [] {
    record::FieldTable<HLVWindowsHostCredentials> t;
    t.add("hostusername", &HLVWindowsHostCredentials::hostusername)
        .add("hostPassword", &HLVWindowsHostCredentials::hostPassword);
    return t;
  }();
  return table;
}

}  // namespace viewer
