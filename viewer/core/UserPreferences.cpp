/*
 * Turns the field list into a lookup table, built on the first call and shared from then on, that
 * ties a key's text to its member.
 */
#include "viewer/core/UserPreferences.h"

namespace viewer {

const record::FieldTable<UserPreferences>& UserPreferences::fields() {
  static const auto table = [] {
    record::FieldTable<UserPreferences> t;
// #key makes the text from the member's own name, so the two can't differ.
#define HLV_ADD_FIELD(key, type, prop, setter, access) t.add(#key, &UserPreferences::key);
    HLV_USER_PREFERENCES_FIELDS(HLV_ADD_FIELD)
#undef HLV_ADD_FIELD
    return t;
  }();
  return table;
}

}  // namespace viewer
