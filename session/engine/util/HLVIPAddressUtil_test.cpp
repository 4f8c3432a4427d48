#include "session/engine/util/HLVIPAddressUtil.h"

#include "session/engine/util/HLVWebCalls_fixture.h"

namespace session {
namespace {

using halvane::test::FakeBackend;
using IPAddressTest = testing_support::WebCallsTest;
using platform::system::InterfaceAddress;

TEST(HLVIPAddressUtilFilterTest, Table) {
  std::vector<std::string> in = {"192.168.1.20", "127.0.0.1", "fe80::1",   "10.0.0",
                                 "10.0.0.1.5",   "1.2.3.4",   "a.b.c.d",   "",
                                 "...",          "10.0.0.1 ", "172.16.0.9"};
  std::vector<std::string> expected = {"192.168.1.20", "1.2.3.4", "...", "172.16.0.9"};
  EXPECT_EQ(HLVIPAddressUtil::filterIpV4Address(in), expected);
}

TEST_F(IPAddressTest, LocalAddressesSkipLoopbackDownAndIPv6Interfaces) {
  // The first flag says IPv4 and the second says up, so utun0 is dropped for its address family
  // and eth1 for being down. The two loopback names are dropped although both flags are true.
  system_->interfaces = {
      InterfaceAddress{"lo0", "127.0.0.1", true, true},
      InterfaceAddress{"lo", "127.0.0.1", true, true},
      InterfaceAddress{"en0", "192.168.1.20", true, true},
      InterfaceAddress{"utun0", "fe80::1", false, true},
      InterfaceAddress{"eth1", "10.1.2.3", true, false},
      InterfaceAddress{"wlan0", "10.9.8.7", true, true},
  };
  EXPECT_EQ(HLVIPAddressUtil::getIPAddress(),
            (std::vector<std::string>{"192.168.1.20", "10.9.8.7"}));
  EXPECT_EQ(HLVIPAddressUtil::getIP4Add(), (std::vector<std::string>{"192.168.1.20", "10.9.8.7"}));

  system_->interfaces = {InterfaceAddress{"lo0", "127.0.0.1", true, true},
                         InterfaceAddress{"en0", "192.168.1.20", true, true},
                         InterfaceAddress{"utun0", "fe80::1", false, true}};
  EXPECT_EQ(HLVIPAddressUtil::getIP4Add(), std::vector<std::string>{"192.168.1.20"});
}

TEST_F(IPAddressTest, PublicAddressComesFromTheBackEnd) {
  FakeBackend backend(R"({"/hlvnew/getRemoteIP": [{"headers": [["Content-Type",
      "application/json"]], "body": "{\"remoteIp\": \"203.0.113.7\", \"other\": 1}"}]})");
  ASSERT_TRUE(backend.started()) << backend.error();
  useOrigin(backend);
  EXPECT_EQ(HLVIPAddressUtil::externalIPAddress(), "203.0.113.7");
  // Read before the second lookup below, so the single record belongs to externalIPAddress: a
  // usable first answer ends the loop without a second attempt.
  auto records = requests(backend);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(HLVIPAddressUtil::lookUpExternalIPAddress(), "203.0.113.7");
  EXPECT_EQ(records[0]["method"], "GET");
  EXPECT_EQ(records[0]["target"], "/hlvnew/getRemoteIP");
  // The whole list is compared, so an added, missing or reordered header fails the test too.
  std::vector<std::string> headers = {"Host: localhost:" + std::to_string(backend.port()),
                                      "Accept: */*", "User-Agent: Halvane Mac:7.6.25"};
  EXPECT_EQ(records[0]["headers"].get<std::vector<std::string>>(), headers);
}

TEST_F(IPAddressTest, SecondAttemptFollowsAnAnswerThatIsNotJson) {
  // The answers are served in order: the HTML page fails to parse and uses up the first attempt,
  // then the second answer supplies the address, which makes two records.
  FakeBackend backend(R"({"/hlvnew/getRemoteIP": [{"body": "<html>busy</html>"},
      {"body": "{\"remoteIp\": \"198.51.100.4\"}"}]})");
  ASSERT_TRUE(backend.started()) << backend.error();
  useOrigin(backend);
  EXPECT_EQ(HLVIPAddressUtil::externalIPAddress(), "198.51.100.4");
  EXPECT_EQ(backend.records().size(), 2u);
  EXPECT_NE(sharedLog().find("Response for getRemoteIP:"), std::string::npos);
}

TEST_F(IPAddressTest, TwoFailedAttemptsFallBackToTheFirstLocalAddress) {
  struct Case {
    const char* name;
    const char* script;
    // Null where nothing is logged: a dropped connection gives a response that is not ok, and the
    // lookup moves on from that without an entry.
    const char* logged;
  } cases[] = {
      {"not json", R"({"/hlvnew/getRemoteIP": [{"body": "oops"}]})", "Response for getRemoteIP:"},
      {"no key", R"({"/hlvnew/getRemoteIP": [{"body": "{\"ip\": \"1.2.3.4\"}"}]})",
       "HalvaneHelper : Failed to GET IP getRemoteIP"},
      {"not text", R"({"/hlvnew/getRemoteIP": [{"body": "{\"remoteIp\": 5}"}]})",
       "HalvaneHelper : Failed to GET IP getRemoteIP"},
      {"no answer", R"({"/hlvnew/getRemoteIP": [{"drop": true}]})", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeBackend backend(c.script);
    ASSERT_TRUE(backend.started()) << backend.error();
    useOrigin(backend);
    EXPECT_EQ(HLVIPAddressUtil::externalIPAddress(), "192.168.7.20");
    EXPECT_EQ(backend.records().size(), 2u);
    if (c.logged) {
      EXPECT_NE(sharedLog().find(c.logged), std::string::npos);
    }
    // The lookup on its own reports the failure, never the LAN address as the public one.
    EXPECT_EQ(HLVIPAddressUtil::lookUpExternalIPAddress(), std::nullopt);
    // Two attempts from externalIPAddress plus two from this lookup; the earlier failure is not
    // remembered.
    EXPECT_EQ(backend.records().size(), 4u);
  }

  FakeBackend backend(R"({"/hlvnew/getRemoteIP": [{"body": "oops"}]})");
  ASSERT_TRUE(backend.started()) << backend.error();
  useOrigin(backend);
  // With only a loopback interface the local list is empty, so the fixed default is the answer.
  system_->interfaces = {InterfaceAddress{"lo", "127.0.0.1", true, true}};
  EXPECT_EQ(HLVIPAddressUtil::externalIPAddress(), "192.168.1.1");
}

TEST_F(IPAddressTest, UntrustedServerIsNotAskedAndTheLocalAddressIsUsed) {
  FakeBackend impostor(R"({"/hlvnew/getRemoteIP": [{"body": "{\"remoteIp\": \"6.6.6.6\"}"}]})",
                       FakeBackend::Cert::SelfSigned);
  ASSERT_TRUE(impostor.started()) << impostor.error();
  useOrigin(impostor);
  EXPECT_EQ(HLVIPAddressUtil::externalIPAddress(), "192.168.7.20");
  // At most the two refused handshakes; never a request.
  auto records = requests(impostor);
  // An upper bound, because a refused handshake need not leave a record; each record that exists
  // must be a TLS error.
  EXPECT_LE(records.size(), 2u);
  for (const auto& record : records) {
    EXPECT_TRUE(record.contains("tls_error")) << record.dump();
  }
}

}  // namespace
}  // namespace session
