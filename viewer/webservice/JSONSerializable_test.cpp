/*
 * Checks the two ways a request record is turned into bytes: as JSON through toJSON, and as a form
 * body through toMultipartFormData. Expected bodies are built from the process-wide boundary,
 * since its value is not fixed between runs. The last test hands a body to python's email parser,
 * so the format is also judged by a reader independent of this code.
 */
#include "viewer/webservice/JSONSerializable.h"

#include <gtest/gtest.h>

#include <regex>

#include "viewer/webservice/HLVWebservice.h"
#include "viewer/webservice/WebserviceTestSupport.h"

namespace viewer {
namespace {

using test::SampleRecord;
using test::TextRecord;

TEST(ToJsonTest, IntegersStayNumbersAndListsStayArrays) {
  auto dict = toJSON(
      SampleRecord{.name = "n", .count = 1, .proxies = std::vector<std::string>{"p1", "p2"}});
  ASSERT_TRUE(dict);
  EXPECT_TRUE((*dict)["count"].is_number_integer());
  EXPECT_EQ((*dict)["count"], 1);
  EXPECT_TRUE((*dict)["proxies"].is_array());
  EXPECT_EQ((*dict)["proxies"], nlohmann::json::parse(R"(["p1","p2"])"));
  EXPECT_FALSE(dict->contains("token"));
  EXPECT_EQ(toJSON(SampleRecord{}), nlohmann::json::object());
  // A lone 0xC3 opens a two-byte UTF-8 sequence that never ends, so dump() throws and toJSON gives
  // nothing.
  EXPECT_FALSE(toJSON(SampleRecord{.name = std::string("\xC3")}));
}

TEST(MultipartTest, BoundaryIsOneUpperCaseUuidForTheProcess) {
  const std::string& b = HLVWebservice::shared().boundary();
  EXPECT_TRUE(std::regex_match(
      b,
      std::regex("Boundary-[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
      << b;
  // Compares addresses: both accessors must return the same string, not equal copies.
  EXPECT_EQ(&b, &multipartBoundary());
  EXPECT_EQ(HLVWebservice::shared().boundary(), b);
}

TEST(MultipartTest, BodyBytes) {
  const std::string b = multipartBoundary();
  EXPECT_EQ(toMultipartFormData(TextRecord{}), "--" + b + "--");
  EXPECT_EQ(toMultipartFormData(TextRecord{.group_name = "Sales"}),
            "--" + b +
                "\r\nContent-Disposition: form-data; name=\"group_name\"\r\n\r\nSales\r\n--" + b +
                "--");
  // A present but empty text still gets its part, unlike an absent field.
  EXPECT_EQ(
      toMultipartFormData(TextRecord{.token = ""}),
      "--" + b + "\r\nContent-Disposition: form-data; name=\"token\"\r\n\r\n\r\n--" + b + "--");
}

TEST(MultipartTest, RefusedValues) {
  const std::string b = multipartBoundary();
  // The integer field ends the conversion before any body is built.
  EXPECT_FALSE(toMultipartFormData(SampleRecord{.count = 1}));
  for (const std::string& bad : {std::string("a\r\nb"), std::string("a\nb"), std::string("a\r"),
                                 "x--" + b + "--", std::string("--") + b}) {
    SCOPED_TRACE(bad);
    // The valid group_name does not help: one bad value refuses the whole body.
    EXPECT_FALSE(toMultipartFormData(TextRecord{.group_name = "ok", .mch = bad}));
  }
}

TEST(MultipartTest, PythonEmailReadsEveryPart) {
  TextRecord r{.group_name = "Sales & \"Ops\" \xC3\xA9",
               .proxy_topic = "",
               .token = "t+k/=",
               .mch = "m1,m2"};
  auto body = toMultipartFormData(r);
  ASSERT_TRUE(body);
  auto parts = test::parseMultipart("multipart/form-data; boundary=" + multipartBoundary(), *body);
  ASSERT_TRUE(parts.is_array());
  EXPECT_EQ(parts, nlohmann::json::parse(R"([["group_name","Sales & \"Ops\" \u00e9"],
      ["proxy_topic",""],["token","t+k/="],["mch","m1,m2"]])"));
}

}  // namespace
}  // namespace viewer
