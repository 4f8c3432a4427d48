/*
 * Checks the URL splitter against tables of accepted and refused texts, and the redaction on
 * single strings. The accepted table compares all four parts of the result, so a case also shows
 * which default was filled in.
 */
#include "net/WebSocketUrl.h"

#include <gtest/gtest.h>

namespace net {
namespace {

TEST(WebSocketUrl, Forms) {
  struct Case {
    const char* url;
    bool secure;
    const char* host;
    int port;
    const char* path;
  };
  const Case cases[] = {
      {"wss://broker.example", true, "broker.example", 443, ""},
      {"wss://broker.example/", true, "broker.example", 443, ""},
      {"wss://broker.example:8443", true, "broker.example", 8443, ""},
      {"wss://broker.example/a/b", true, "broker.example", 443, "a/b"},
      {"wss://broker.example:8443/proxy/remotehosts?username=a%40b&action=connect&token=t%2B1"
       "&machine_id=id_Abc",
       true, "broker.example", 8443,
       "proxy/remotehosts?username=a%40b&action=connect&token=t%2B1&machine_id=id_Abc"},
      {"ws://h", false, "h", 80, ""},
      {"ws://h/p", false, "h", 80, "p"},
      {"ws://h:81/p", false, "h", 81, "p"},
      {"ws://h:81", false, "h", 81, ""},
      // The path ends at white space; text after a form's last part is ignored.
      {"wss://h/p q", true, "h", 443, "p"},
      {"wss://h:80/", true, "h", 80, ""},
      {"wss://h:8443x", true, "h", 8443, ""},
      {"wss://h:abc/x", true, "h", 443, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto u = parseWebSocketUrl(c.url);
    // Stops here on failure, since the lines below read through the optional.
    ASSERT_TRUE(u.has_value());
    EXPECT_EQ(u->secure, c.secure);
    EXPECT_EQ(u->host, c.host);
    EXPECT_EQ(u->port, c.port);
    EXPECT_EQ(u->path, c.path);
  }
}

TEST(WebSocketUrl, Refused) {
  // Covers a missing scheme, slash or host, ports on both sides of the range, upper case and a
  // leading blank.
  for (const char* url : {"", "https://h/x", "wss:/h", "wss://", "wss://:443/x", "wss:///x",
                          "WSS://h", "wss://h:99999/x", "wss://h:-1/x", " wss://h"}) {
    EXPECT_FALSE(parseWebSocketUrl(url).has_value()) << url;
  }
}

TEST(WebSocketUrl, RedactsTheQuery) {
  EXPECT_EQ(redactQuery("wss://h/proxy/remotehosts?username=u&token=secret"),
            "wss://h/proxy/remotehosts?<redacted>");
  EXPECT_EQ(redactQuery("wss://h/path"), "wss://h/path");
  EXPECT_EQ(redactQuery("a?b?c"), "a?<redacted>");
}

}  // namespace
}  // namespace net
