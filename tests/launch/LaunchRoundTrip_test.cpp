// What the main program hands to a new session program comes back, through the session
// program's decoder, as the values of the request.
#include <gtest/gtest.h>

#include "session/engine/launch/HLVLaunchArgument.h"
#include "session/engine/state/HLVViewerAppInitializer.h"
#include "viewer/hostlist/HLVLaunch.h"

namespace {

using viewer::HLVRemoteAccessRequest;

// Holds the values that are spelled out for each case, because some of them differ from the
// request. Fields that must come back unchanged are compared with the request itself in check().
struct Expected {
  std::string hostName, userName, password, hostKey, hostOsName, hostOsPwd;
  std::vector<std::string> proxies;
  std::string withProxy;
};

struct Case {
  const char* name;
  HLVRemoteAccessRequest request;
  Expected expected;
};

// Fills the fields that the two full cases share. The token carries %, +, / and = so that an
// encoding or decoding too many on the way would show.
HLVRemoteAccessRequest base() {
  HLVRemoteAccessRequest r;
  r.ownerTopicId = "owner";
  r.machineId = "M-1";
  r.isNewUser = true;
  r.proxyTopic = "pt";
  r.connectionBroker = "broker.example:443";
  r.hostIp = "127.0.0.2";
  r.hostOs = "6";
  r.version = "7.4.5";
  r.osVersion = "12.1";
  r.sessionType = "2";
  r.viewerToken = "tok%en+/=";
  r.hostPublicIp = "198.51.100.1";
  return r;
}

std::vector<Case> cases() {
  std::vector<Case> out;
  {
    HLVRemoteAccessRequest r = base();
    r.hostName = "Lab PC";
    // The surrounding spaces must be gone and the @ percent-encoded at the far end: " a@b " is
    // expected as "a%40b", for the user name and the password alike.
    r.userName = " a@b ";
    r.password = " a@b ";
    r.personalKey = "abcd";
    out.push_back({"plain", r, {"Lab PC", "a%40b", "a%40b", "abcd", "", "", {}, ""}});
  }
  {
    HLVRemoteAccessRequest r = base();
    // The two escaped bytes are one UTF-8 letter. The quotes, the braces and the bare percent sign
    // must survive the JSON text and both transport forms unchanged.
    r.hostName = "R\xC3\xA9seau \"{1}\" 100%";
    r.userName = "x+y@z.example";
    r.password = "x+y@z.example";
    r.personalKey = "k:%;\\ 1";
    r.hostOsname = "DOM\\admin";
    // "%41" would turn into "A" if a step percent-decoded this field, so the expected value keeps
    // it as typed.
    r.hostOspass = "p@ss %41 word";
    r.proxies = std::vector<std::string>{"p1:80", "p2:81"};
    r.hostWithproxy = "withProxy";
    out.push_back({"reserved and non-ASCII",
                   r,
                   {"R\xC3\xA9seau \"{1}\" 100%",
                    "x%2By%40z.example",
                    "x%2By%40z.example",
                    "k:%;\\ 1",
                    "DOM\\admin",
                    "p@ss %41 word",
                    {"p1:80", "p2:81"},
                    "withProxy"}});
  }
  {
    // The optional fields stay unset here, and each must arrive as an empty string, which is what
    // value_or("") gives in check().
    HLVRemoteAccessRequest r;  // nothing but the three fixed keys
    out.push_back({"empty", r, {"", "", "", "", "", "", {}, ""}});
  }
  return out;
}

// Applies one decoded object to a fresh state, so nothing left from an earlier case or from the
// other transport form can hide a missing field.
void check(const nlohmann::json& object, const Case& c) {
  session::HLVViewerAppInitializer state;
  std::vector<std::string> logs;
  // Each line that the decoder logs is collected, and a single one fails the case; the first is
  // printed with the failure.
  session::applyLaunchObject(object, state, [&](const std::string& l) { logs.push_back(l); });
  EXPECT_TRUE(logs.empty()) << c.name << ": " << (logs.empty() ? "" : logs[0]);
  const auto& r = c.request;
  EXPECT_EQ(state.connectedHostName(), c.expected.hostName) << c.name;
  EXPECT_EQ(state.userName(), c.expected.userName) << c.name;
  EXPECT_EQ(state.password(), c.expected.password) << c.name;
  EXPECT_EQ(state.v_hostKey(), c.expected.hostKey) << c.name;
  EXPECT_EQ(state.hostOsName(), c.expected.hostOsName) << c.name;
  EXPECT_EQ(state.hostOsPwd(), c.expected.hostOsPwd) << c.name;
  EXPECT_EQ(state.proxyArray(), c.expected.proxies) << c.name;
  EXPECT_EQ(state.isHostUpdatedProxy(), c.expected.withProxy) << c.name;
  EXPECT_EQ(state.viewerToken(), r.viewerToken.value_or("")) << c.name;
  EXPECT_EQ(state.proxyTopic(), r.proxyTopic.value_or("")) << c.name;
  EXPECT_EQ(state.connectionBroker(), r.connectionBroker.value_or("")) << c.name;
  EXPECT_EQ(state.ipAddressOfHost(), r.hostIp.value_or("")) << c.name;
  EXPECT_EQ(state.osOfHost(), r.hostOs.value_or("")) << c.name;
  EXPECT_EQ(state.versionOfHost(), r.version.value_or("")) << c.name;
  EXPECT_EQ(state.ownerTopicId(), r.ownerTopicId.value_or("")) << c.name;
  EXPECT_EQ(state.connectedHostMachineId(), r.machineId.value_or("")) << c.name;
  EXPECT_EQ(state.hostOSVersion(), r.osVersion.value_or("")) << c.name;
  EXPECT_EQ(state.hostPublicIP(), r.hostPublicIp.value_or("")) << c.name;
  EXPECT_EQ(state.sessionType(), r.sessionType.value_or("")) << c.name;
}

TEST(LaunchRoundTrip, StandardInputAndArgumentFormsGiveTheRequestBack) {
  for (const Case& c : cases()) {
    const auto object = viewer::viewerAccessObject(c.request, std::nullopt);
    const auto line = viewer::launchStandardInputText(object);
    // An assertion that ends the test, because the optional is dereferenced just below.
    ASSERT_TRUE(line) << c.name;
    // The session program reads up to the line end.
    const std::string firstLine = line->substr(0, line->find('\n'));
    // The same object travels both ways, first as a line of standard input and then as an
    // argument, and has to pass the same checks.
    const auto fromInput = session::decodeLaunchArgument(
        session::LaunchText(firstLine, session::LaunchSource::StandardInput));
    // Comparing the JSON before applying it tells a transport error from an error in applying the
    // fields.
    EXPECT_EQ(fromInput, object) << c.name;
    check(fromInput, c);

    const auto argument = viewer::launchArgumentText(object);
    ASSERT_TRUE(argument) << c.name;
    const auto fromArgument = session::decodeLaunchArgument(session::LaunchText(*argument));
    EXPECT_EQ(fromArgument, object) << c.name;
    check(fromArgument, c);
  }
}

}  // namespace
