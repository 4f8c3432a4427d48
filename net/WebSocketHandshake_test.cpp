/*
 * Exercises the client's opening handshake on plain strings, with no network. One group of tests
 * covers what the client sends: the random key, its base64 form and the request text. The other
 * feeds raw response bytes to the incremental head parser and looks at what comes out, either as
 * the verdict of checkOpeningResponse() or as the parser's own fields. The verdict cases go
 * through judge(), which builds a fresh parser for each run and checks against one fixed key.
 */
#include "net/WebSocketHandshake.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <algorithm>
#include <string>

#include "net/HttpResponseHead.h"

namespace net {
namespace {

// Input lengths 0 to 6 meet each remainder modulo 3 at least twice: remainder 1 gives two padding
// characters, 2 gives one and 0 gives none.
TEST(WebSocketHandshake, Base64AndAcceptValue) {
  // RFC 4648 test vectors.
  const std::pair<const char*, const char*> vectors[] = {{"", ""},
                                                         {"f", "Zg=="},
                                                         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},
                                                         {"foob", "Zm9vYg=="},
                                                         {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"}};
  for (auto [in, out] : vectors)
    EXPECT_EQ(base64Encode(std::string(in)), out);
  // RFC 6455, section 1.3.
  EXPECT_EQ(webSocketAccept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(WebSocketHandshake, KeysAreSixteenRandomBytes) {
  std::string a = makeWebSocketKey(), b = makeWebSocketKey();
  // 16 bytes are five groups of 3 and one byte over, so 5 * 4 + 4 = 24 characters. This must hold
  // before going on, because the decoder below reads 24 bytes from the string.
  ASSERT_EQ(a.size(), 24u);
  unsigned char raw[24];
  // EVP_DecodeBlock counts padding as zero bytes, so the result is 24 / 4 * 3 = 18 and not 16. A
  // character outside the alphabet would give -1.
  EXPECT_EQ(EVP_DecodeBlock(raw, reinterpret_cast<const unsigned char*>(a.data()), 24), 18);
  EXPECT_EQ(a.substr(22), "==");  // 16 bytes: two padding characters
  // Two draws of 16 random bytes practically cannot match, so equal keys would mean a constant or
  // reused one.
  EXPECT_NE(a, b);
}

TEST(WebSocketHandshake, OpeningRequestLines) {
  OpeningRequest r;
  // An empty path must still give the request target "/", since the builder supplies the leading
  // slash itself.
  r.path = "";
  r.host = "broker.example";
  r.port = 443;
  r.authorization = "0123456789abcdef0123456789abcdef01234567";
  r.key = "dGhlIHNhbXBsZSBub25jZQ==";
  EXPECT_EQ(buildOpeningRequest(r),
            "GET / HTTP/1.1\r\n"
            "Host: broker.example:443\r\n"
            "Authorization: 0123456789abcdef0123456789abcdef01234567\r\n"
            "Upgrade: websocket\r\n"
            "Connection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
            "Sec-WebSocket-Version: 13\r\n"
            "\r\n");

  r.path = "proxy/remotehosts?username=a%40b&token=t";
  // Of the two ports tried, 443 is written into the Host line and 80 is left out. The Origin line
  // likewise appears just in this second request, where the field is set.
  r.port = 80;
  r.origin = "https://origin.example";
  EXPECT_EQ(buildOpeningRequest(r),
            "GET /proxy/remotehosts?username=a%40b&token=t HTTP/1.1\r\n"
            "Host: broker.example\r\n"
            "Authorization: 0123456789abcdef0123456789abcdef01234567\r\n"
            "Upgrade: websocket\r\n"
            "Connection: Upgrade\r\n"
            "Origin: https://origin.example\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
            "Sec-WebSocket-Version: 13\r\n"
            "\r\n");
}

TEST(WebSocketHandshake, LineBreaksInAFieldRefuseTheRequest) {
  for (int field = 0; field < 5; ++field) {
    // A CR LF pair, a lone LF and a lone CR are tried separately, so a check for the pair alone
    // would not pass.
    for (const char* bad : {"a\r\nX-Injected: 1", "a\nb", "a\rb"}) {
      // The other fields get harmless one-letter values, so the field under test is the sole cause
      // of the empty result.
      OpeningRequest r;
      r.path = "p";
      r.host = "h";
      r.authorization = "t";
      r.origin = "o";
      r.key = "k";
      // The pointers refer to this round's request, so the array has to be built inside the loop.
      std::string* target[] = {&r.path, &r.host, &r.authorization, &r.origin, &r.key};
      *target[field] = bad;
      EXPECT_EQ(buildOpeningRequest(r), "") << field << " " << bad;
    }
  }
  OpeningRequest r;
  // The explicit length of 3 keeps the NUL byte and the "x"; without it the string would end after
  // "h".
  r.host = std::string("h\0x", 3);
  EXPECT_EQ(buildOpeningRequest(r), "");
}

// The two constants belong together: judge() checks against kKey, and kGoodAccept is the value
// derived from it, as the first test confirms.
const std::string kKey = "dGhlIHNhbXBsZSBub25jZQ==";
const std::string kGoodAccept = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";

// Feeds the response in pieces of the given size, with 0 meaning all at once, and returns the
// verdict for whatever the parser has by then.
HandshakeCheck judge(const std::string& response, std::size_t piece = 0) {
  HttpResponseHead head(openingResponseLimits(255));
  // A step larger than the response makes the loop run once; a step of 0 would not advance.
  if (piece == 0)
    piece = response.size() + 1;
  for (std::size_t at = 0; at < response.size(); at += piece) {
    // The minimum trims the last piece: 20 bytes in steps of 7 are fed as 7, 7 and 6.
    head.feed(response.data() + at, std::min(piece, response.size() - at));
  }
  return checkOpeningResponse(head, kKey);
}

TEST(WebSocketHandshake, ResponseChecks) {
  const std::string upgrade = "Upgrade: websocket\r\nConnection: Upgrade\r\n";
  // Holds 100 lines, "X-0" to "X-99". With the accept line behind them that makes 101, one more
  // than is accepted; cutting the text at "X-1:" drops "X-0" and brings the total to exactly 100.
  std::string manyHeaders;
  for (int i = 0; i < 100; ++i)
    manyHeaders += "X-" + std::to_string(i) + ": v\r\n";
  struct Case {
    const char* name;
    std::string response;
    HandshakeCheck expected;
  };
  // The long status line has 13 characters up to the filler and 239 of filler, so 252, or 254 with
  // CR LF, which fits the limit of 255. A bad status is judged as soon as its line is complete,
  // whereas a good one stays Incomplete until the blank line arrives.
  const std::vector<Case> cases = {
      {"good",
       "HTTP/1.1 101 Switching Protocols\r\n" + upgrade + "Sec-WebSocket-Accept: " + kGoodAccept +
           "\r\n\r\n",
       HandshakeCheck::Ok},
      {"header name case and blanks",
       "HTTP/1.1 101 OK\r\nsec-websocket-accept:   " + kGoodAccept + "  \r\n\r\n",
       HandshakeCheck::Ok},
      {"101 header lines",
       "HTTP/1.1 101 OK\r\n" + manyHeaders + "Sec-WebSocket-Accept: " + kGoodAccept + "\r\n\r\n",
       HandshakeCheck::BadHeaders},
      {"99 filler lines and the accept line",
       "HTTP/1.1 101 OK\r\n" + manyHeaders.substr(manyHeaders.find("X-1:")) +
           "Sec-WebSocket-Accept: " + kGoodAccept + "\r\n\r\n",
       HandshakeCheck::Ok},
      {"HTTP/1.0", "HTTP/1.0 101 OK\r\nSec-WebSocket-Accept: " + kGoodAccept + "\r\n\r\n",
       HandshakeCheck::BadStatus},
      {"HTTP/1.10", "HTTP/1.10 101 OK\r\nSec-WebSocket-Accept: " + kGoodAccept + "\r\n\r\n",
       HandshakeCheck::BadStatus},
      {"status 200", "HTTP/1.1 200 OK\r\n\r\n", HandshakeCheck::BadStatus},
      {"status line alone, bad", "HTTP/1.1 403 Forbidden\r\n", HandshakeCheck::BadStatus},
      {"no status number", "HTTP/1.1 abc\r\n\r\n", HandshakeCheck::BadStatus},
      {"not HTTP", "SSH-2.0-x\r\n\r\n", HandshakeCheck::BadStatus},
      {"missing accept", "HTTP/1.1 101 OK\r\n" + upgrade + "\r\n", HandshakeCheck::BadAccept},
      {"wrong accept", "HTTP/1.1 101 OK\r\nSec-WebSocket-Accept: AAAA\r\n\r\n",
       HandshakeCheck::BadAccept},
      {"status line of 254 bytes and its end",
       "HTTP/1.1 101 " + std::string(239, 'x') + "\r\nSec-WebSocket-Accept: " + kGoodAccept +
           "\r\n\r\n",
       HandshakeCheck::Ok},
      {"status line without end", "HTTP/1.1 101 " + std::string(300, 'x'),
       HandshakeCheck::InvalidStatusLine},
      {"header line too long", "HTTP/1.1 101 OK\r\nX: " + std::string(9000, 'y') + "\r\n\r\n",
       HandshakeCheck::BadHeaders},
      {"unfinished head", "HTTP/1.1 101 OK\r\nSec-WebSocket-Accept: " + kGoodAccept + "\r\n",
       HandshakeCheck::Incomplete},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(judge(c.response), c.expected);
    // One-byte and seven-byte pieces cut through names, numbers and line ends. The verdict must
    // not depend on how the bytes were split, nor change when more is fed after a refusal.
    EXPECT_EQ(judge(c.response, 1), c.expected);
    EXPECT_EQ(judge(c.response, 7), c.expected);
  }
}

TEST(WebSocketHandshake, HeadStopsAtItsEnd) {
  const std::string head = "HTTP/1.1 101 OK\r\nSec-WebSocket-Accept: " + kGoodAccept + "\r\n\r\n";
  // The escape \x05 ends at "h", which is no hex digit, so this is a two-byte frame header and
  // five bytes of text.
  const std::string frames = "\x81\x05hello";
  const std::string all = head + frames;
  HttpResponseHead parser;
  // The returned count tells the caller where the head ends; the client treats what lies beyond it
  // as the first WebSocket frames.
  EXPECT_EQ(parser.feed(all.data(), all.size()), head.size());
  EXPECT_EQ(parser.state(), HttpResponseHead::State::Done);
  EXPECT_EQ(parser.feed(all.data(), all.size()), 0u);  // nothing more is taken
  EXPECT_EQ(parser.statusLine(), "HTTP/1.1 101 OK");
  EXPECT_EQ(parser.minorVersion(), 1);
  EXPECT_EQ(parser.status(), 101);
  ASSERT_EQ(parser.headers().size(), 1u);
  EXPECT_EQ(parser.headers()[0].first, "Sec-WebSocket-Accept");
}

TEST(WebSocketHandshake, ProxyStatusLines) {
  // -1 stands for a number the parser could not read. "HTTP/2 200" has no minor version and yields
  // neither number, "HTTP/1.1" yields the version alone, and a doubled blank before the status is
  // skipped.
  struct Case {
    std::string line;
    int minor, status;
  };
  for (const Case& c :
       {Case{"HTTP/1.0 200 Connection established", 0, 200},
        Case{"HTTP/1.1 407 Proxy Authentication Required", 1, 407}, Case{"HTTP/1.1  200", 1, 200},
        Case{"HTTP/2 200", -1, -1}, Case{"HTTP/1.1", 1, -1}}) {
    HttpResponseHead head;
    std::string text = c.line + "\r\n\r\n";
    head.feed(text.data(), text.size());
    EXPECT_EQ(head.minorVersion(), c.minor) << c.line;
    EXPECT_EQ(head.status(), c.status) << c.line;
  }
}

}  // namespace
}  // namespace net
