/*
 * Gives the group tests one vocabulary for a round trip: signedIn() prepares the preferences, ok()
 * and refused() shape the answer, type() stands in for the user, pumpUntil() waits for the
 * handlers, and parts() reads back the form that was sent. The record builders and lists() supply
 * a dialog's directory without any back end.
 */
#pragma once
// What the group windows' tests share: the fake back end's group paths and answers, small
// records, and a wait that keeps the main loop turning.
#include <QCoreApplication>
#include <QLineEdit>

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/TestSupport.h"
#include "viewer/groups/HLVGroupDialogSupport.h"
#include "viewer/webservice/WebserviceFixture.h"

namespace viewer::groups::test {

using halvane::test::FakeBackend;
using Parts = std::vector<std::pair<std::string, std::string>>;

inline const char* kAddGroup = "/hlvnew/api/v1/computer/addGroup";
inline const char* kRenameGroup = "/hlvnew/api/v1/computer/renameGroup";
inline const char* kDeleteGroup = "/hlvnew/api/v1/computer/deleteGroup";
inline const char* kMove = "/hlvnew/api/v1/computer/move";
inline const char* kMovedAlert = "/hlvnew/api/emailAlerts/computer/moved";

class GroupsBackendTest : public viewer::test::BackendTest {
 protected:
  // A failed ASSERT leaves only this method: the test is marked as failed but its body goes on.
  void signedIn() {
    ASSERT_TRUE(HLVUserPrefManager::shared().setViewerToken(std::string("tok")));
    ASSERT_TRUE(HLVUserPrefManager::shared().setProxyTopic(std::string("a@b.c")));
  }
  // The body is JSON dumped to a string inside the outer object, so the receiver has to parse it a
  // second time.
  static nlohmann::json ok(nlohmann::json message) {
    return {{"body",
             nlohmann::json{{"status", "OK"}, {"code", 200}, {"message", message}}.dump()}};
  }
  // The 400 stands only inside the body, with errors in place of message; the outer object says
  // nothing of a failure.
  static nlohmann::json refused(nlohmann::json errors) {
    return {{"body", nlohmann::json{{"status", "BAD_REQUEST"}, {"code", 400}, {"errors", errors}}
                         .dump()}};
  }
  // Keeps the order in which the fields were sent, and duplicates too. A request without parts
  // gives an empty list, while a name or value that is not a string throws.
  static Parts parts(const nlohmann::json& request) {
    Parts out;
    if (!request.contains("parts"))
      return out;
    for (const auto& p : request.at("parts"))
      out.emplace_back(p[0].get<std::string>(), p[1].get<std::string>());
    return out;
  }
};

// A null argument skips the assignment, so a test can tell a missing field from an empty one.
inline HLVHostGroup group(const char* name, const char* id = nullptr) {
  HLVHostGroup g;
  if (name)
    g.team_name = name;
  if (id)
    g.team_id = id;
  return g;
}

// Leaving status out gives "1"; a host without any status needs an explicit nullptr.
inline HLVHost host(const char* name,
                    const char* id,
                    const char* groupInfo,
                    const char* status = "1") {
  HLVHost h;
  if (name)
    h.host_name = name;
  if (id)
    h.machine_id = id;
  if (groupInfo)
    h.group_info = groupInfo;
  if (status)
    h.host_status = status;
  return h;
}

// The lambdas own copies and return a new one on each call, so a dialog may outlive the test's
// vectors and cannot change them.
inline DirectoryLists lists(std::vector<HLVHostGroup> groups, std::vector<HLVHost> all) {
  return {[groups] { return groups; }, [all] { return all; }};
}

// As if the user had typed the whole text.
inline void type(QLineEdit* field, const char* text) {
  // setText() emits textChanged but not textEdited, which Qt keeps for real typing, so the next
  // line emits it by hand.
  field->setText(QString::fromUtf8(text));
  emit field->textEdited(field->text());
}

// Turns the main loop until done() holds (the handlers come back through it).
inline bool pumpUntil(const std::function<bool()>& done) {
  // Events are processed before each check, so done() may be called many times and should only
  // look.
  return halvane::test::waitFor([&] {
    QCoreApplication::processEvents();
    return done();
  });
}

}  // namespace viewer::groups::test
