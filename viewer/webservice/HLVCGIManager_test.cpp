// The CGI client's answer table against the fake back end, and its log lines.
#include <gtest/gtest.h>

#include "viewer/webservice/HLVCGIManager.h"
#include "viewer/webservice/WebserviceFixture.h"
#include "viewer/webservice/WebserviceTestSupport.h"

namespace viewer {
namespace {

using halvane::test::FakeBackend;
using Json = nlohmann::json;

class CGITest : public test::BackendTest {};

// Runs every kind of answer through updateHostInfo and checks the flag, the text, the errors and
// the log together.
TEST_F(CGITest, AnswerTable) {
  struct Case {
    const char* name;
    Json answer;
    bool success;
    std::optional<std::string> text;
    // Absent means that the handler must receive no error list at all, not an empty one.
    std::optional<std::string> error;
    // Tells the two kinds of failure apart: true expects the "API call failure" line and the raw
    // text in the log, false on a failed case expects the "Internal Server Error" line.
    bool logsFailure;
  };
  // Written out here instead of taken from the constant, so a change of the wording makes the test
  // fail.
  const std::string undecodable = "Internal Server Error - Unable to process server response.";
  const Case cases[] = {
      {"expired token", Json{{"body", "Error: No such Active Token Found"}}, false,
       "Error: No such Active Token Found", "No such Active Token Found", true},
      {"line feed first", Json{{"body", "\nError: Host missing"}}, false, "\nError: Host missing",
       "\nHost missing", true},
      {"Error: in the middle", Json{{"body", "ok\nError: not really"}}, true,
       "ok\nError: not really", std::nullopt, false},
      {"no space after the word", Json{{"body", "Error:bad"}}, false, "Error:bad", "Error:bad",
       true},
      {"every occurrence removed", Json{{"body", "Error: a Error: b"}}, false, "Error: a Error: b",
       "a b", true},
      {"empty body", Json{{"body", ""}}, true, "", std::nullopt, false},
      {"plain success", Json{{"body", "1|host|online"}}, true, "1|host|online", std::nullopt,
       false},
      {"invalid UTF-8", Json{{"body_b64", "Zm9v/w=="}}, false, std::nullopt, undecodable, false},
      {"proxy's 500 page", Json{{"status", 500}, {"body", "Service unavailable"}}, false,
       std::nullopt, undecodable, false},
  };
  // One back end answers the cases in turn.
  Json s;
  // push_back turns the entry, null at first, into an array. The answers must be queued in the
  // same order in which the loop below makes its calls.
  for (const auto& c : cases)
    s["/cgi-bin/hlv/v1/update_host_info.cgi"].push_back(c.answer);
  FakeBackend backend(s.dump());
  ASSERT_TRUE(backend.started());
  useBackend(backend);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Lines left by the previous case could otherwise satisfy or break the checks of this one.
    clearLog();
    test::Calls calls;
    // Starts as true, so a failing case passes only once the handler has stored false.
    bool success = true;
    std::optional<std::string> text;
    std::optional<HLVErrorList> errors;
    HLVCGIManager::updateHostInfo(
        test::SampleRecord{.name = "mac"},
        [&](bool ok, const std::optional<std::string>& t, const std::optional<HLVErrorList>& e) {
          success = ok;
          text = t;
          errors = e;
          calls.hit();
        });
    // The handler writes to these locals by reference, so they are read only after it has run.
    ASSERT_TRUE(calls.waitFor(1));
    EXPECT_EQ(success, c.success);
    EXPECT_EQ(text, c.text);
    if (c.error) {
      ASSERT_TRUE(errors);
      // Comparing whole lists also proves that there is exactly one error.
      EXPECT_EQ(*errors, (HLVErrorList{{c.error}}));
    } else {
      EXPECT_FALSE(errors);
    }
    const std::string url = backend.origin() + "/cgi-bin/hlv/v1/update_host_info.cgi";
    if (c.logsFailure) {
      // Two spaces are expected: one ends the label itself, the other is put between the printed
      // parts.
      EXPECT_TRUE(logHas("API call failure:  " + url)) << logText();
      EXPECT_TRUE(logHas(*c.text)) << logText();
    } else if (c.success) {
      EXPECT_EQ(logText(), "");
    } else {
      EXPECT_TRUE(logHas("Internal Server Error:  " + url)) << logText();
    }
  }
}

// Covers the last branch of send, where no answer text arrives and the service's own error is
// passed on.
TEST_F(CGITest, TransportFailureGivesItsTextAndTwoLogLines) {
  Json s;
  s["/cgi-bin/hlv/v1/delete_host_info.cgi"] = Json::array({Json{{"drop", true}}});
  FakeBackend backend(s.dump());
  ASSERT_TRUE(backend.started());
  useBackend(backend);
  test::Calls calls;
  std::optional<HLVErrorList> errors;
  bool success = true;
  HLVCGIManager::deleteHostInfo(
      test::SampleRecord{},
      [&](bool ok, const std::optional<std::string>& t, const std::optional<HLVErrorList>& e) {
        success = ok;
        EXPECT_FALSE(t);
        errors = e;
        calls.hit();
      });
  ASSERT_TRUE(calls.waitFor(1));
  EXPECT_FALSE(success);
  // The description has to be checked too, since send forwards an absent error as an entry without
  // text. The log check below dereferences it.
  ASSERT_TRUE(errors && errors->size() == 1 && errors->front().description);
  EXPECT_TRUE(logHas("API call failure:  ")) << logText();
  EXPECT_TRUE(logHas("error:  " + *errors->front().description)) << logText();
}

}  // namespace
}  // namespace viewer
