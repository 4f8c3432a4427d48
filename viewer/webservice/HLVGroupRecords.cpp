/*
 * Fills the bodies of the alert and group calls and gives each record a table tying its keys to
 * its members. The factories build on one another: the alert's move() starts from own(), and the
 * group's create() and move() start from remove(), then add what differs. Throughout, an absent
 * optional and an empty text mean different things, because a key is written for the empty text
 * and left out for the absent one. Setting or not setting a member therefore decides which keys
 * the call carries.
 */
#include "viewer/webservice/HLVGroupRecords.h"

#include <utility>

namespace viewer {

const record::FieldTable<HLVEmailAlertRequest>& HLVEmailAlertRequest::fields() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. C++ runs the initialiser of a local static once, even when several threads arrive
  // together.
  static const auto table = [] {
    using R = HLVEmailAlertRequest;
    record::FieldTable<R> t;
    // The order of the add calls is the order in which the fields are listed, so moving a line
    // changes the order of the body's parts.
    t.add("token", &R::token)
        .add("proxy_topic", &R::proxy_topic)
        .add("computer_name", &R::computer_name)
        .add("new_computer_name", &R::new_computer_name)
        .add("moved_from_group", &R::moved_from_group)
        .add("moved_to_group", &R::moved_to_group)
        .add("viewer_pt", &R::viewer_pt);
    return t;
  }();
  return table;
}

HLVEmailAlertRequest HLVEmailAlertRequest::own(std::optional<std::string> token,
                                               std::optional<std::string> proxyTopic,
                                               std::optional<std::string> computerName) {
  HLVEmailAlertRequest r;
  r.token = std::move(token);
  // Copy before the move on the next line; in the other order viewer_pt would be taken from a
  // moved-from text.
  r.viewer_pt = proxyTopic;
  r.proxy_topic = std::move(proxyTopic);
  r.computer_name = std::move(computerName);
  return r;
}

HLVEmailAlertRequest HLVEmailAlertRequest::move(std::optional<std::string> token,
                                                std::optional<std::string> proxyTopic,
                                                const std::vector<std::string>& computerNames,
                                                std::string movedFromGroup,
                                                std::string movedToGroup) {
  // new_computer_name stays absent. An empty list of names still gives a present, empty
  // computer_name, since joinedByComma returns a text in every case.
  HLVEmailAlertRequest r =
      own(std::move(token), std::move(proxyTopic), joinedByComma(computerNames));
  r.moved_from_group = std::move(movedFromGroup);
  r.moved_to_group = std::move(movedToGroup);
  return r;
}

const record::FieldTable<HLVCreateGroupRequest>& HLVCreateGroupRequest::fields() {
  static const auto table = [] {
    using R = HLVCreateGroupRequest;
    record::FieldTable<R> t;
    t.add("group_name", &R::group_name)
        .add("proxy_topic", &R::proxy_topic)
        .add("token", &R::token)
        .add("mch", &R::mch);
    return t;
  }();
  return table;
}

HLVCreateGroupRequest HLVCreateGroupRequest::create(std::string groupName,
                                                    std::string proxyTopic,
                                                    std::string token) {
  HLVCreateGroupRequest r = remove(std::move(groupName), std::move(proxyTopic), std::move(token));
  // Present but empty, so the "mch" key is sent; this is the one difference from remove().
  r.mch = std::string();
  return r;
}

HLVCreateGroupRequest HLVCreateGroupRequest::remove(std::string groupName,
                                                    std::string proxyTopic,
                                                    std::string token) {
  // mch is left absent here, and create() and move() rely on that base and set it themselves.
  HLVCreateGroupRequest r;
  r.group_name = std::move(groupName);
  r.proxy_topic = std::move(proxyTopic);
  r.token = std::move(token);
  return r;
}

HLVCreateGroupRequest HLVCreateGroupRequest::move(std::string toGroup,
                                                  std::string proxyTopic,
                                                  std::string token,
                                                  const std::vector<std::string>& machineIds) {
  HLVCreateGroupRequest r = remove(std::move(toGroup), std::move(proxyTopic), std::move(token));
  // Ids "m1" and "m2" give "m1,m2". An empty list gives the same body as create() with that group
  // name.
  r.mch = joinedByComma(machineIds);
  return r;
}

const record::FieldTable<HLVRenameGroupRequest>& HLVRenameGroupRequest::fields() {
  static const auto table = [] {
    using R = HLVRenameGroupRequest;
    record::FieldTable<R> t;
    t.add("oldgroup_name", &R::oldgroup_name)
        .add("newgroup_name", &R::newgroup_name)
        .add("proxy_topic", &R::proxy_topic)
        .add("token", &R::token)
        .add("mch", &R::mch);
    return t;
  }();
  return table;
}

HLVRenameGroupRequest HLVRenameGroupRequest::rename(std::string oldName,
                                                    std::string newName,
                                                    std::string proxyTopic,
                                                    std::string token) {
  HLVRenameGroupRequest r;
  r.oldgroup_name = std::move(oldName);
  r.newgroup_name = std::move(newName);
  r.proxy_topic = std::move(proxyTopic);
  r.token = std::move(token);
  r.mch = std::string();
  return r;
}

std::string joinedByComma(const std::vector<std::string>& texts) {
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // Writes the comma before every text but the first, so there is none at the end and a single
    // text comes out unchanged.
    if (i)
      out += ',';
    out += texts[i];
  }
  return out;
}

}  // namespace viewer
