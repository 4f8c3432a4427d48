/*
 * Checks relayedEmailAlert from both sides: which user infos yield an alert, and exactly which
 * body fields are filled. info() builds the input dictionary and alert() the expected body. The
 * first test compares whole results over a table of cases, so a field that is filled by mistake
 * fails as surely as one that is missing. The second covers inputs of the wrong shape and absent
 * preferences.
 */
#include "viewer/webservice/HLVEmailAlertRelay.h"

#include <gtest/gtest.h>

namespace viewer {
namespace {

using platform::store::PropertyList;
using JSP = APIEndPoints::JSP;

// Puts every value in as a text, the only kind the relay accepts; a test that needs another kind
// sets it afterwards.
PropertyList info(std::initializer_list<std::pair<const char*, const char*>> entries) {
  PropertyList d = PropertyList::dict();
  for (const auto& [k, v] : entries)
    d.set(k, PropertyList(std::string(v)));
  return d;
}

// The token "tk" and topic "pt" are fixed here and must match the arguments passed in the case
// loop. The group fields stay absent, since the relay never sets them.
HLVEmailAlertRequest alert(std::optional<std::string> computer,
                           std::optional<std::string> newName,
                           std::optional<std::string> viewerPt) {
  HLVEmailAlertRequest r;
  r.token = "tk";
  r.proxy_topic = "pt";
  r.computer_name = std::move(computer);
  r.new_computer_name = std::move(newName);
  r.viewer_pt = std::move(viewerPt);
  return r;
}

// Surplus keys are dropped without rejecting the alert: a restart ignores host_old_name "x", and a
// delete ignores "extra". "OP" must match to the letter, so "DELETE " with its trailing blank
// gives nothing.
TEST(EmailAlertRelay, OpPicksTheAlertAndItsFields) {
  struct Case {
    const char* name;
    PropertyList userInfo;
    std::optional<HLVRelayedEmailAlert> want;
  } cases[] = {
      {"rename",
       info({{"OP", "RENAME"}, {"host_name", "New"}, {"host_old_name", "Old"}, {"viewer_pt", "v"}}),
       HLVRelayedEmailAlert{JSP::renameComputerAlert, alert("Old", "New", "v")}},
      {"rename without old name", info({{"OP", "RENAME"}, {"host_name", "New"}}),
       HLVRelayedEmailAlert{JSP::renameComputerAlert, alert({}, "New", {})}},
      {"restart",
       info({{"OP", "RESTART"}, {"host_name", "Mac"}, {"host_old_name", "x"}, {"viewer_pt", "v"}}),
       HLVRelayedEmailAlert{JSP::restartComputerAlert, alert("Mac", {}, "v")}},
      {"delete", info({{"OP", "DELETE"}, {"host_name", "Mac"}, {"extra", "ignored"}}),
       HLVRelayedEmailAlert{JSP::removeComputerAlert, alert("Mac", {}, {})}},
      {"delete with nothing else", info({{"OP", "DELETE"}}),
       HLVRelayedEmailAlert{JSP::removeComputerAlert, alert({}, {}, {})}},
      {"lower-case op", info({{"OP", "rename"}, {"host_name", "New"}}), std::nullopt},
      {"op with a blank", info({{"OP", "DELETE "}, {"host_name", "Mac"}}), std::nullopt},
      {"key in lower case", info({{"op", "DELETE"}, {"host_name", "Mac"}}), std::nullopt},
      {"other op", info({{"OP", "UNINSTALL"}, {"host_name", "Mac"}}), std::nullopt},
      {"no op", info({{"host_name", "Mac"}}), std::nullopt},
      {"empty", PropertyList::dict(), std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(relayedEmailAlert(&c.userInfo, "tk", "pt"), c.want) << c.name;
}

TEST(EmailAlertRelay, OnlyADictionaryOfTextsIsRelayed) {
  EXPECT_FALSE(relayedEmailAlert(nullptr, "tk", "pt"));
  // Valid except for one entry: the integer in viewer_pt, an optional field, is enough to reject
  // the alert.
  PropertyList number = info({{"OP", "DELETE"}, {"host_name", "Mac"}});
  number.set("viewer_pt", PropertyList::integer(3));
  EXPECT_FALSE(relayedEmailAlert(&number, "tk", "pt"));
  PropertyList list = info({{"OP", "DELETE"}});
  list.set("host_name", PropertyList::array());
  EXPECT_FALSE(relayedEmailAlert(&list, "tk", "pt"));
  // The right word as a bare text is refused as well, because the outermost value must be a
  // dictionary.
  PropertyList text(std::string("DELETE"));
  EXPECT_FALSE(relayedEmailAlert(&text, "tk", "pt"));
  // Preferences that cannot be read leave token and topic out; the alert still goes.
  PropertyList ok = info({{"OP", "DELETE"}, {"host_name", "Mac"}});
  const auto r = relayedEmailAlert(&ok, std::nullopt, std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->request.token, std::nullopt);
  EXPECT_EQ(r->request.proxy_topic, std::nullopt);
}

}  // namespace
}  // namespace viewer
