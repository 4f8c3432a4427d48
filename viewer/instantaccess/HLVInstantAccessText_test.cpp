// The window-free decisions of instant access, case by case.
#include "viewer/instantaccess/HLVInstantAccessText.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "viewer/core/controls/HLVColors.h"
#include "viewer/instantaccess/HLVInstantAccessFieldView.h"

namespace viewer::instant {
namespace {

// Among these rows only an empty field asks for the focus; a wrong length reports its message with
// Focus::none. The limits are pinned on both sides: an ID of 12 passes and 13 fails, keys of 4 and
// 15 pass, keys of 3 and 16 fail.
TEST(InstantAccessChecks, FirstBrokenRuleWins) {
  struct Row {
    const char* id;
    const char* key;
    std::optional<std::string> own;
    std::optional<Problem> expected;
  };
  const std::optional<std::string> none;
  // Row keeps bare char pointers, so these strings must outlive the table; c_str() of a temporary
  // sum would leave the rows dangling.
  const std::string accented = "e\xCC\x81";  // e + combining acute
  // Two visible characters made of four code points and six bytes. A count by code points or bytes
  // would reach the minimum of four and accept this key.
  const std::string twoAccented = accented + accented;
  const std::string fourAccented = twoAccented + twoAccented;
  const std::string twelveAccented = fourAccented + fourAccented + fourAccented;
  const Row rows[] = {
      {"", "1234", none, Problem{"ENTER_PARTNER_ID", Focus::accessId}},
      {"123456789012", "1234", none, std::nullopt},
      {"1234567890123", "1234", none, Problem{"PARTNER_ID_IS_TOO_LONG"}},
      // Characters, not bytes: twelve accented letters are twelve.
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
       "\xC3\xA9",
       "1234", none, std::nullopt},
      {"555666777", "1234", std::string("555666777"),
       Problem{"YOU_CANNOT_ACCESS_YOUR_OWN_MACHINE"}},
      {"555666777 ", "1234", std::string("555666777"), std::nullopt},
      {"555666777", "", none, Problem{"INSTANT_ACCESS_ENTER_VALID_KEY", Focus::key}},
      {"555666777", "123", none, Problem{"INSTANT_ACCESS_MIN_CHAR_KEY"}},
      {"555666777", "1234", none, std::nullopt},
      {"555666777", "123456789012345", none, std::nullopt},
      {"555666777", "1234567890123456", none, Problem{"INSTANT_ACCESS_INVALID_KEY"}},
      // Characters as the user sees them: a letter with its combining accent is one.
      {twelveAccented.c_str(), "1234", none, std::nullopt},
      {"555666777", twoAccented.c_str(), none, Problem{"INSTANT_ACCESS_MIN_CHAR_KEY"}},
      {"555666777", fourAccented.c_str(), none, std::nullopt},
  };
  for (const auto& row : rows)
    EXPECT_EQ(validateFields(row.id, row.key, row.own), row.expected) << row.id << "/" << row.key;
}

TEST(InstantAccessCompletion, TypedTextFirstThenMatchesOnce) {
  // The repeated 123400001 checks that a match is listed once, 99 is there to be left out, and the
  // leading blank of the last entry is ignored in matching yet kept in the result.
  const std::vector<std::string> remembered{"123400001", "123500002", "99", "123400001",
                                            " 1234XYZ"};
  EXPECT_EQ(completionItems("123", remembered),
            (std::vector<std::string>{"123", "123400001", "123500002", " 1234XYZ"}));
  EXPECT_EQ(completionItems("1234", remembered),
            (std::vector<std::string>{"1234", "123400001", " 1234XYZ"}));
  EXPECT_EQ(completionItems("1234x", remembered), (std::vector<std::string>{"1234x", " 1234XYZ"}));
  EXPECT_EQ(completionItems("", remembered), std::vector<std::string>{""});
  EXPECT_EQ(completionItems("1", std::nullopt), std::vector<std::string>{"1"});
}

TEST(InstantAccessCompletion, RememberedIdsGrowOnlyByNewOnes) {
  EXPECT_EQ(rememberedAfter(std::nullopt, "111"), std::vector<std::string>{"111"});
  EXPECT_EQ(rememberedAfter(std::vector<std::string>{}, "111"), std::vector<std::string>{"111"});
  EXPECT_EQ(rememberedAfter(std::vector<std::string>{"abc"}, "ABC "), std::nullopt);
  EXPECT_EQ(rememberedAfter(std::vector<std::string>{"abc"}, "222"),
            (std::vector<std::string>{"abc", "222"}));
}

TEST(InstantAccessAnswers, FieldsAfterTheFirstColonSeparatedOnesDropEmptyPieces) {
  EXPECT_EQ(readRegisterAnswer("OK:client-1:nonce-2:more"),
            (RegisterAnswer{"client-1", "nonce-2"}));
  // The empty piece between the two colons is dropped before counting, otherwise the client id
  // would move to field 2. Blanks and line ends around both values are trimmed.
  EXPECT_EQ(readRegisterAnswer("OK:: client-1 :\nnonce-2\n"),
            (RegisterAnswer{"client-1", "nonce-2"}));
  // These hold fewer than two usable fields, except the last, whose byte FF can never occur in
  // UTF-8 and makes the whole answer unreadable.
  for (const char* bad : {"", ":", "OK:only", "::::", "OK:a\xFF:b"})
    EXPECT_EQ(readRegisterAnswer(bad), std::nullopt) << bad;

  // With the empty piece dropped the token is field 2, and no field 3 is left for the broker. The
  // file-transfer arguments need both forms of the token.
  auto three = readDetailsAnswer("OK:desc:: tok \n");
  ASSERT_TRUE(three);
  EXPECT_EQ(three->description, "desc");
  EXPECT_EQ(three->token, "tok");
  EXPECT_EQ(three->tokenAsReceived, " tok \n");
  EXPECT_EQ(three->broker, std::nullopt);
  auto five = readDetailsAnswer("OK:desc:tok:broker.example:ignored");
  ASSERT_TRUE(five);
  EXPECT_EQ(five->broker, "broker.example");

  auto g = readGenerateAnswer("OK:Desc:HostId");
  ASSERT_TRUE(g);
  EXPECT_EQ(*g, (GenerateAnswer{"Desc", "HostId", std::nullopt, std::nullopt, std::nullopt}));
  // The password comes from splitting the message at blanks, not at colons: the second piece is
  // pass:word, and its own colon stays.
  g = readGenerateAnswer("OK:Desc:HostId:broker:ota:x pass:word");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->broker, "broker");
  EXPECT_EQ(g->ota, "ota");
  EXPECT_EQ(g->password, "pass:word");
  EXPECT_EQ(readGenerateAnswer("OK:Desc"), std::nullopt);
  // Ten megabytes of separators end quickly with nothing.
  EXPECT_EQ(readRegisterAnswer(std::string(10 * 1024 * 1024, ':')), std::nullopt);
}

TEST(InstantAccessKeys, KeyAndProvisionalIdStayInTheirRanges) {
  // The number is random modulo 900000001 plus 99999999, so 0 gives the lowest value and 900000000
  // the highest. For UINT32_MAX the remainder is 694967291 and the ID 794967290.
  EXPECT_EQ(provisionalId(0), "99999999");
  EXPECT_EQ(provisionalId(900000000), "999999999");
  EXPECT_EQ(provisionalId(UINT32_MAX), std::to_string(UINT32_MAX % 900000001u + 99999999u));
  // The source returns the same number on every call, so each value here has to be one that the
  // rejection step accepts; a rejected one would be drawn again without end.
  for (std::uint32_t r : {0u, 8999u, 9000u, 123456789u}) {
    const int key = std::stoi(oneTimeKey([r] { return r; }));
    EXPECT_GE(key, 1000);
    EXPECT_LE(key, 9999);
  }
  // Draws from the biased top of the range are thrown back.
  std::vector<std::uint32_t> draws{UINT32_MAX, UINT32_MAX - 1, 5};
  // 2^32 is 9000 times 477218 plus 5296, so the top 5296 numbers would favour the low keys. The
  // first two draws lie there and are skipped; the third gives 1000 + 5. A fourth draw would read
  // past the vector.
  std::size_t next = 0;
  EXPECT_EQ(oneTimeKey([&] { return draws[next++]; }), "1005");
  for (int i = 0; i < 200; ++i) {
    const int key = std::stoi(oneTimeKey().value_or(""));
    ASSERT_GE(key, 1000);
    ASSERT_LE(key, 9999);
  }
}

TEST(InstantAccessBroker, AddressEncodesOnceAndNeedsEveryPart) {
  // Blank, colon, at sign, plus, slash and equals sign are each percent-encoded once, while the
  // broker's own host:port stays as it is.
  EXPECT_EQ(brokerAddress(std::string("b.example:8443"), std::string("12 3:4@5"),
                          std::string("t+/="), false, std::nullopt),
            "wss://b.example:8443/proxy/remotehosts?username=12%203%3A4%405&action=connect&"
            "token=t%2B%2F%3D");
  EXPECT_EQ(
      brokerAddress(std::string("b"), std::string("a-b.c_d"), std::string("t"), true, std::nullopt),
      "wss://b/proxy/remotehosts?username=a-b.c_d&action=connect&token=t&machine_id="
      "Halvane12345_S");
  EXPECT_EQ(brokerMachineId(std::string("aa:bb")), "aa:bb_S");
  EXPECT_EQ(brokerMachineId(std::string()), "Halvane12345_S");
  EXPECT_EQ(brokerAddress(std::nullopt, std::string("a"), std::string("t"), false, std::nullopt),
            std::nullopt);
  EXPECT_EQ(brokerAddress(std::string("b"), std::nullopt, std::string("t"), false, std::nullopt),
            std::nullopt);
  EXPECT_EQ(brokerAddress(std::string("b"), std::string("a"), std::nullopt, false, std::nullopt),
            std::nullopt);
  // The broker goes into the address unescaped, so a text with a slash or question mark, which
  // would end the host part early, yields no address.
  EXPECT_EQ(brokerAddress(std::string("evil/x?"), std::string("a"), std::string("t"), false,
                          std::nullopt),
            std::nullopt);
}

TEST(InstantAccessBroker, HostListMessagesAreCheckedAndCapped) {
  const auto partner = readHostListMessage(
      R"({"type":"host_details","host_details":[{"host_name":"x"},{"host_name":"12%203","host_ip":"10.0.0.1","host_status":"1"}]})",
      "12%203");
  ASSERT_TRUE(partner && partner->partner);
  EXPECT_EQ(partner->partner->host_ip, "10.0.0.1");
  // A message of the right type without a list still counts as a host list, only without the
  // partner; nullopt is kept for messages of another form.
  EXPECT_FALSE(readHostListMessage(R"({"type":"host_details"})", "a")->partner);
  for (const char* bad : {"not json", "[]", R"({"type":"other","host_details":[]})",
                          R"({"type":1})", R"({"type":"host_details","host_details":{}})",
                          R"({"type":"host_details","host_details":[{"host_name":5}]})"})
    EXPECT_EQ(readHostListMessage(bad, "a"), std::nullopt) << bad;
  std::string many = R"({"type":"host_details","host_details":[)";
  for (int i = 0; i < 100000; ++i)
    many += std::string(i ? "," : "") + R"({"host_name":"h)" + std::to_string(i) + "\"}";
  many += "]}";
  // The list holds h0 to h99999 and reading stops after 10000 entries, so h9999 is the last name
  // that can be found.
  const auto capped = readHostListMessage(many, "h99999");
  ASSERT_TRUE(capped);
  EXPECT_FALSE(capped->partner);  // beyond the cap
  EXPECT_TRUE(readHostListMessage(many, "h9999")->partner);
}

TEST(InstantAccessLaunch, RecordsCarryWhatWasTypedAtConnect) {
  Attempt a;
  a.accessId = "555666777";
  a.key = "12&4";
  a.userName = "555666777";
  a.password = " tok \r\n";  // the token as the back end sent it
  a.description = "Partner Mac";
  a.token = "tok";
  a.broker = "broker.test";
  a.partner.username = "owner";
  a.partner.machine_id = "m-1";
  a.partner.host_ip = "10.0.0.2";
  a.partner.host_os = "MAC";
  a.partner.version = "7";
  a.partner.host_os_version = "14.1";
  a.partner.proxy = ",p1,,p2,";
  const auto r = sessionRecord(a);
  EXPECT_EQ(r.sessionType, "1");
  EXPECT_EQ(r.isNewUser, false);
  EXPECT_EQ(r.proxyTopic, "555666777");
  EXPECT_EQ(r.personalKey, "12&4");
  EXPECT_EQ(r.userName, "555666777");
  EXPECT_EQ(r.password, "555666777");
  EXPECT_EQ(r.proxies, (std::vector<std::string>{"p1", "p2"}));
  EXPECT_EQ(r.hostWithproxy, "withProxy");
  EXPECT_EQ(r.hostPublicIp, "");
  EXPECT_EQ(r.hostName, "Partner Mac");
  // A proxy text of separators alone leaves no names, and then both proxies and hostWithproxy stay
  // unset instead of holding an empty list.
  a.partner.proxy = ",";
  EXPECT_EQ(sessionRecord(a).proxies, std::nullopt);
  EXPECT_EQ(sessionRecord(a).hostWithproxy, std::nullopt);

  const auto args = fileTransferArguments(a, 1);
  ASSERT_EQ(args.size(), 18u);
  // The helper takes its arguments by position. Index 1 is the token as received, without its line
  // end but with its blanks, index 6 the key percent-encoded, 12&4 as 12%264, and index 11 the
  // trimmed token.
  const std::vector<std::optional<std::string>> expected{
      "555666777",   " tok ",    "100",   "-1",  "Partner Mac", fallbackHolePunchingAddress(),
      "12%264",      "10.0.0.2", "-1",    "1",   "555666777",   "tok",
      "broker.test", "1",        "owner", "m-1", "MAC",         "7"};
  for (std::size_t i = 0; i < args.size(); ++i)
    EXPECT_EQ(args[i].value, expected[i]) << i;
  for (std::size_t secret : {1u, 6u, 11u})
    EXPECT_TRUE(args[secret].secret) << secret;
  // Index 2 follows enablingLAN: 100 for the value 1, 102 when there is no value.
  EXPECT_EQ(fileTransferArguments(a, std::nullopt)[2].value, "102");
  // One line per secret, in their arguments' order: the key is not pushed down a line.
  EXPECT_EQ(helperCommand(args).standardInput, " tok \n12%264\ntok\n");
}

TEST(InstantAccessFieldFrame, TwoHundredByFortyMatchesItsShape) {
  const QPainterPath path = HLVInstantAccessFieldView::framePath(QRectF(0, 0, 200, 40));
  // The arrow: (100, 13.2) -> (106.8, 20) -> (100, 26.8), y upwards.
  EXPECT_TRUE(path.contains(QPointF(50, 20)));
  // On the arrow's axis the tip lies at x 106.8, so 105 is inside and 107.5 outside.
  EXPECT_TRUE(path.contains(QPointF(105, 20)));
  EXPECT_FALSE(path.contains(QPointF(107.5, 20)));
  EXPECT_FALSE(path.contains(QPointF(101, 12)));
  EXPECT_FALSE(path.contains(QPointF(150, 30)));

  HLVInstantAccessFieldView view;
  view.resize(200, 40);
  QImage image(200, 40, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  view.render(&image);
  const QRgb blue = HLVColors::suiteButtonColor().rgb();
  // Rendered with y down: the bottom strip is the last row, the arrow at mid-height.
  EXPECT_EQ(image.pixel(50, 10), blue);
  EXPECT_EQ(image.pixel(150, 39), blue);
  EXPECT_EQ(image.pixel(103, 20), blue);
  EXPECT_NE(image.pixel(150, 20), blue);
  EXPECT_NE(image.pixel(150, 0), blue);
  // At y 30 the point lies below the arrow, which spans 13.2 to 26.8.
  EXPECT_NE(image.pixel(102, 30), blue);
}

}  // namespace
}  // namespace viewer::instant
