/*
 * Defines the key tables of the group records and the two ways of copying a group. Each fields()
 * pairs JSON keys with members, so a member without an entry is neither read nor written; the host
 * list and row marks of HLVHostGroup stay local that way. copy() keeps the group's computers,
 * while withoutHosts() leaves them behind.
 */
#include "viewer/hostdirectory/HLVHostGroup.h"

namespace viewer {

const record::FieldTable<HLVHostGroup>& HLVHostGroup::fields() {
  // The lambda runs once, on the first call. C++ guards the initialisation of a local static, so
  // threads that arrive together share one finished table; the other tables here work the same
  // way.
  static const auto table = [] {
    record::FieldTable<HLVHostGroup> t;
    t.add("team_name", &HLVHostGroup::team_name)
        .add("team_id", &HLVHostGroup::team_id)
        .add("team_creator_id", &HLVHostGroup::team_creator_id)
        .add("team_owner_id", &HLVHostGroup::team_owner_id)
        .add("create_date", &HLVHostGroup::create_date)
        .add("modified_date", &HLVHostGroup::modified_date)
        .add("team_user", &HLVHostGroup::team_user)
        .add("team_computer", &HLVHostGroup::team_computer);
    return t;
  }();
  return table;
}

const record::FieldTable<HLVHostGroupRequest>& HLVHostGroupRequest::fields() {
  static const auto table = [] {
    record::FieldTable<HLVHostGroupRequest> t;
    t.add("token", &HLVHostGroupRequest::token)
        .add("proxy_topic", &HLVHostGroupRequest::proxy_topic);
    return t;
  }();
  return table;
}

const record::FieldTable<HLVGroupUpdateResponse>& HLVGroupUpdateResponse::fields() {
  static const auto table = [] {
    record::FieldTable<HLVGroupUpdateResponse> t;
    t.add("group_info", &HLVGroupUpdateResponse::group_info)
        .add("machine_desc", &HLVGroupUpdateResponse::machine_desc)
        .add("desc", &HLVGroupUpdateResponse::desc);
    return t;
  }();
  return table;
}

const record::FieldTable<HLVGroupUpdateWSSResponse>& HLVGroupUpdateWSSResponse::fields() {
  static const auto table = [] {
    record::FieldTable<HLVGroupUpdateWSSResponse> t;
    t.add("op", &HLVGroupUpdateWSSResponse::op)
        .add("team_name", &HLVGroupUpdateWSSResponse::team_name)
        .add("team_id", &HLVGroupUpdateWSSResponse::team_id)
        .add("team_user", &HLVGroupUpdateWSSResponse::team_user)
        .add("team_computer", &HLVGroupUpdateWSSResponse::team_computer)
        .add("team_oldname", &HLVGroupUpdateWSSResponse::team_oldname);
    return t;
  }();
  return table;
}

const record::FieldTable<HLVGroupUpdateWSServiceResponse>&
HLVGroupUpdateWSServiceResponse::fields() {
  static const auto table = [] {
    record::FieldTable<HLVGroupUpdateWSServiceResponse> t;
    t.add("type", &HLVGroupUpdateWSServiceResponse::type)
        .add("group_info", &HLVGroupUpdateWSServiceResponse::group_info);
    return t;
  }();
  return table;
}

HLVHostGroup HLVHostGroup::copy() const {
  HLVHostGroup c = *this;
  // The member copy above has already duplicated the list; passing each host through its own
  // copy() then clears its selection. An absent list stays absent and an empty one stays empty.
  if (c.hosts)
    for (auto& h : *c.hosts)
      h = h.copy();
  return c;
}

HLVHostGroup HLVHostGroup::withoutHosts() const {
  // Members are assigned one by one so that a long host list is not copied just to be dropped. A
  // new member of HLVHostGroup needs a line here, or it comes out with its default value. The
  // result's hosts is absent, which is not the same as an empty list.
  HLVHostGroup out;
  out.team_name = team_name;
  out.team_id = team_id;
  out.team_creator_id = team_creator_id;
  out.team_owner_id = team_owner_id;
  out.create_date = create_date;
  out.modified_date = modified_date;
  out.team_user = team_user;
  out.team_computer = team_computer;
  out.isExpanded = isExpanded;
  out.isSelected = isSelected;
  return out;
}

}  // namespace viewer
