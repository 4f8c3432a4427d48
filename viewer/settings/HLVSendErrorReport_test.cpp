/*
 * Checks the report's text and the pane that sends it. The body tests write logs to a temporary
 * folder and compare the results with rebuilt text, literal bytes or a stored request. The pane
 * tests drive a real widget: a recording shell and a list of pane switches catch what it does, and
 * a fake back end answers its requests. Error texts and the handling of an answer arrive through
 * the main queue, so a test must run that queue before it looks.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>

#include <filesystem>
#include <fstream>

#include "platform/http/Client.h"
#include "tests/support/PeerProcess.h"
#include "viewer/core/HLVShellServices.h"
#include "viewer/core/controls/HLVRoundedButton.h"
#include "viewer/settings/HLVSendErrorReportBody.h"
#include "viewer/settings/HLVSendErrorReportViewController.h"
#include "viewer/settings/HostSetupTestSupport.h"

namespace viewer::test {
namespace {

using namespace viewer::errorreport;

// Code point i of a test log: a mix of one- to four-byte characters.
char32_t logChar(std::uint64_t i) {
  // One round of these eight characters is 1+1+2+1+3+1+4+1 = 14 bytes, so a log's byte size and
  // character count differ and a cut made by bytes would show.
  static constexpr char32_t kChars[] = {U'a',      U'\n', U'\u00e9',     U'Z',
                                        U'\u65e5', U'7',  U'\U0001F600', U' '};
  return kChars[i % 8];
}

// The end index is not included. Each character depends on its index alone, so a test can rebuild
// just the expected end of a log.
std::string logText(std::uint64_t from, std::uint64_t to) {
  std::string out;
  for (std::uint64_t i = from; i < to; ++i)
    appendUtf8(out, logChar(i));
  return out;
}

class ErrorReportBodyTest : public HostSetupTest {};

TEST_F(ErrorReportBodyTest, CodePointsBecomeTheirUtf8Bytes) {
  struct Case {
    char32_t c;
    std::string bytes;
  };
  // The pairs 7F/80, 7FF/800 and FFFF/10000 are the last and first code points of neighbouring
  // byte lengths; 10FFFF is the highest there is. The zero character needs the sized constructor,
  // because a plain literal would end at it.
  const Case cases[] = {{U'\0', std::string(1, '\0')},
                        {U'a', "a"},
                        {0x7F, "\x7F"},
                        {0x80, "\xC2\x80"},
                        {U'\u00e9', "\xC3\xA9"},
                        {0x7FF, "\xDF\xBF"},
                        {0x800, "\xE0\xA0\x80"},
                        {U'\u65e5', "\xE6\x97\xA5"},
                        {0xFFFD, "\xEF\xBF\xBD"},
                        {0xFFFF, "\xEF\xBF\xBF"},
                        {0x10000, "\xF0\x90\x80\x80"},
                        {U'\U0001F600', "\xF0\x9F\x98\x80"},
                        {0x10FFFF, "\xF4\x8F\xBF\xBF"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<std::uint32_t>(c.c));
    std::string out = "x";
    appendUtf8(out, c.c);
    EXPECT_EQ(out, "x" + c.bytes);
  }
}

TEST_F(ErrorReportBodyTest, LogsKeepTheirNewestPartCutBetweenCharacters) {
  struct Case {
    std::uint64_t n;
    std::uint64_t kept;
  };
  const Case cases[] = {{0, 0},          {1, 1},          {99999, 99999},  {100000, 50000},
                        {149999, 99999}, {150000, 50000}, {250001, 50001}, {1000003, 50003}};
  halvane::test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    const std::string whole = logText(0, c.n);
    const std::string path = dir.path() + "/log";
    halvane::test::writeFile(path, whole);
    const auto kept = LogTail::ofFile(path);
    // An empty log must still give a value: n = 0 yields an empty string, while no value stands
    // for a file that cannot be read.
    ASSERT_TRUE(kept);
    // At 14 bytes for eight characters, 150000 characters are 262500 bytes and fit in the 400000
    // read; 250001 are 437501 bytes and take the other branch.
    if (whole.size() <= LogTail::kTailBytes) {
      EXPECT_EQ(*kept, logText(c.n - c.kept, c.n));
    } else {
      // Only the file's end is read: still its newest end, within the bounds (exact for
      // ASCII, below).
      const QString text = QString::fromStdString(*kept);
      // Code points are counted through UCS-4, because QString's own size counts U+1F600 as two
      // units. The count is only bounded here: skipped bytes count as one character each, which
      // shifts n mod 50000.
      const auto count = text.toUcs4().size();
      EXPECT_GE(count, 50000);
      EXPECT_LT(count, 100000);
      EXPECT_EQ(whole.compare(whole.size() - kept->size(), kept->size(), *kept), 0);
      EXPECT_EQ(kept->find("\xef\xbf\xbd"), std::string::npos);
    }
    // The same in pieces that split characters: streamed whole, the rule is exact.
    LogTail pieces;
    // Seven is half of the 14-byte round, and U+65E5 fills bytes 5 to 7 of a round, so every
    // second piece boundary splits that character before its last byte.
    for (std::size_t at = 0; at < whole.size(); at += 7)
      pieces.feed(whole.data() + at, std::min<std::size_t>(7, whole.size() - at));
    EXPECT_EQ(pieces.characters(), c.n);
    EXPECT_EQ(pieces.finish(), logText(c.n - c.kept, c.n));
  }
  EXPECT_FALSE(LogTail::ofFile(dir.path() + "/missing"));
  EXPECT_FALSE(LogTail::ofFile(dir.path()));  // a folder is no log
}

// Logs are ASCII text: for them the end alone gives exactly what the whole would.
TEST_F(ErrorReportBodyTest, OnlyTheEndOfABigLogIsReadAndTheRuleHoldsForAscii) {
  halvane::test::TempDir dir;
  const std::string path = dir.path() + "/log";
  const auto ascii = [](std::uint64_t from, std::uint64_t to) {
    std::string out;
    for (std::uint64_t i = from; i < to; ++i)
      out.push_back(static_cast<char>('a' + i % 26));
    return out;
  };
  // The first three sizes lie just below, at and just above the 400000 bytes read. One byte is one
  // character here, so the skipped part is counted exactly: 2345678 keeps 50000 + 45678 = 95678.
  for (const std::uint64_t n : {399999ull, 400000ull, 400001ull, 1000003ull, 2345678ull}) {
    SCOPED_TRACE(n);
    halvane::test::writeFile(path, ascii(0, n));
    EXPECT_EQ(LogTail::ofFile(path), ascii(n - LogTail::keptCount(n), n));
  }

  // 64 GB, nearly all of it a hole: reading it whole would outlast the test.
  const std::string end = ascii(0, 123456);
  // Together with the end this makes n = 2^36 bytes, of which 50000 + n mod 50000 = 76736 are
  // kept. That is less than the 123456 written, so none of the hole's zeros belong to the expected
  // text.
  const std::uint64_t big = (64ull << 30) - end.size();
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    // Sets the size without writing the bytes, which is what leaves the hole; the seek then puts
    // the real text behind it.
    ASSERT_EQ(::ftruncate(::fileno(f), static_cast<off_t>(big)), 0);
    ASSERT_EQ(std::fseek(f, 0, SEEK_END), 0);
    ASSERT_EQ(std::fwrite(end.data(), 1, end.size(), f), end.size());
    std::fclose(f);
  }
  const std::uint64_t n = big + end.size();
  const auto kept = LogTail::ofFile(path);
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, end.substr(end.size() - LogTail::keptCount(n)));

  // A cut inside a character: the bytes that continue it are skipped, not sent as U+FFFD.
  std::string twoByte = "xy";
  for (int i = 0; i < 300000; ++i)
    twoByte += "\xc3\xa9";
  halvane::test::writeFile(path, twoByte);
  const auto tail = LogTail::ofFile(path);
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->find("\xef\xbf\xbd"), std::string::npos);
  EXPECT_EQ(twoByte.compare(twoByte.size() - tail->size(), tail->size(), *tail), 0);
  EXPECT_EQ(tail->rfind("\xc3\xa9", 0), 0u);
}

TEST_F(ErrorReportBodyTest, BytesThatAreNotUtf8AreOneCharacterEach) {
  // A byte that can start nothing, a surrogate written in three bytes, and a three-byte character
  // without its last byte. The literal is in pieces because a hex escape would take a following
  // letter such as b as one more digit.
  const std::string bad =
      "a\xff"
      "b\xed\xa0\x80"
      "c\xe2\x82";
  const std::string expected =
      "a\xef\xbf\xbd"
      "b\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"
      "c\xef\xbf\xbd\xef\xbf\xbd";
  // Each way to cut the nine bytes in two, an empty first or last piece included, must give the
  // same text: a sequence left open at the end of one piece is decided by the next.
  for (std::size_t split = 0; split <= bad.size(); ++split) {
    SCOPED_TRACE(split);
    LogTail tail;
    tail.feed(bad.data(), split);
    tail.feed(bad.data() + split, bad.size() - split);
    EXPECT_EQ(tail.finish(), expected);
    EXPECT_EQ(tail.characters(), 9u);
  }
}

// A large piece is mostly only counted: the same kept part as small pieces give, also for
// bytes that are not UTF-8.
TEST_F(ErrorReportBodyTest, LargeBinaryPiecesKeepWhatSmallPiecesKeep) {
  std::string bytes(3 << 20, '\0');
  // A fixed start value gives the same bytes in each run. The top byte is taken because the low
  // bits of such a sequence repeat quickly.
  std::uint32_t x = 12345;
  for (char& c : bytes) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  LogTail whole;
  whole.feed(bytes.data(), bytes.size());
  LogTail pieces;
  for (std::size_t at = 0; at < bytes.size(); at += 5)
    pieces.feed(bytes.data() + at, std::min<std::size_t>(5, bytes.size() - at));
  EXPECT_EQ(whole.finish(), pieces.finish());
  EXPECT_EQ(whole.characters(), pieces.characters());
}

TEST_F(ErrorReportBodyTest, ExactlyTheTwentyOneCharactersArePercentEncoded) {
  EXPECT_EQ(percentEncode("!*'();:@&+=$,/?%#[] \\"),
            "%21%2A%27%28%29%3B%3A%40%26%2B%3D%24%2C%2F%3F%25%23%5B%5D%20%5C");
  // All else stays as it is, line breaks and UTF-8 bytes included. Since & is escaped, an encoded
  // value can never contain the request's separator.
  EXPECT_EQ(percentEncode("aZ09-._~\xc3\xa9\n\r\"<>^`{|}"), "aZ09-._~\xc3\xa9\n\r\"<>^`{|}");
}

TEST_F(ErrorReportBodyTest, SubjectIsTheDescriptionUpToFiftyCharacters) {
  const std::string fifty(50, 'x');
  EXPECT_EQ(subjectExcerpt("  short  "), "short");
  EXPECT_EQ(subjectExcerpt(fifty), fifty);
  EXPECT_EQ(subjectExcerpt(fifty + "y"), fifty + "...");
  // Untrimmed count: 48 letters and two blanks are fifty, trimmed after.
  EXPECT_EQ(subjectExcerpt(" " + std::string(48, 'x') + " "), std::string(48, 'x'));
  // With the blank these are 51 characters, so the text is cut and not trimmed: the blank takes
  // one of the fifty places.
  EXPECT_EQ(subjectExcerpt(" " + std::string(50, 'x')), " " + std::string(49, 'x') + "...");
  // A letter with its combining accent is one character.
  std::string accented;
  // Fifty graphemes, but 100 code points and 150 bytes: counting either of those would cut the
  // text.
  for (int i = 0; i < 50; ++i)
    accented += "e\xcc\x81";
  EXPECT_EQ(subjectExcerpt(accented), accented);
}

ErrorReportFacts fixtureFacts(bool configured) {
  ErrorReportFacts f;
  f.version = "7.6.25";
  f.releaseDate = "2024-06-03";
  f.osVersion = "12.4.1";
  f.instantBroker = "ib.halvane.test";
  f.broker = "b.halvane.test";
  f.userType = "Super Admin";
  f.publicIp = "203.0.113.10";
  f.hostDescription = "lab mac";
  f.configured = configured;
  return f;
}

TEST_F(ErrorReportBodyTest, RequestBytesEqualTheFixture) {
  halvane::test::TempDir dir;
  halvane::test::writeFile(dir.path() + "/main.log", "main line 1\nmain line 2\n");
  halvane::test::writeFile(dir.path() + "/session.log", "session 100% done; a&b=c\n");
  std::vector<std::string> logs{dir.path() + "/main.log", dir.path() + "/session.log"};
  for (int i = 0; i < 5; ++i)
    logs.push_back(dir.path() + "/missing.log");
  const ErrorReportForm form{"ana+1@example.com", "",
                             "  The screen stays black 100% of the time;\nsee the log.  "};
  const std::string request = requestText(form, constructBody(form, fixtureFacts(true), logs));
  const std::string fixture =
      halvane::test::sourceDir() + "/viewer/settings/testdata/error_report_request.txt";
  // With this variable set, even to nothing, the output replaces the fixture and the comparison
  // below holds by itself; only the change in the file then shows a difference.
  if (std::getenv("HALVANE_WRITE_FIXTURES"))
    halvane::test::writeFile(fixture, request);
  EXPECT_EQ(request, halvane::test::readFile(fixture));

  // Not configured as a host: no host line.
  const std::string body = constructBody(form, fixtureFacts(false), logs);
  EXPECT_EQ(body.find("Host description: "), std::string::npos);
  EXPECT_NE(constructBody(form, fixtureFacts(true), logs).find("Host description: lab mac\n\n"),
            std::string::npos);
}

TEST_F(ErrorReportBodyTest, PercentSignsOfTheUserReachTheBodyUnchanged) {
  const ErrorReportForm form{"a%b@example.com", "+1 %2 555", "100% broken %s %n"};
  const std::string body = constructBody(form, fixtureFacts(false), {});
  EXPECT_NE(body.find("Username: a%b@example.com\n\n"), std::string::npos);
  EXPECT_NE(body.find("Phone number: +1 %2 555\n\n"), std::string::npos);
  EXPECT_NE(body.find("Technical issue: 100% broken %s %n\n\n"), std::string::npos);
  EXPECT_NE(constructBody({"a@b.co", "", "x"}, fixtureFacts(false), {}).find("Phone number: \n\n"),
            std::string::npos);
}

// ---- The pane ------------------------------------------------------------------------------

class RecordingShell : public HLVShellServices {
 public:
  void showNotification(const std::string& title,
                        const std::string& message,
                        bool shouldOverride) override {
    banners.push_back({title, message, shouldOverride ? "override" : ""});
  }
  std::vector<std::vector<std::string>> banners;
};

class ErrorReportPaneTest : public HostSetupTest {
 protected:
  void SetUp() override {
    HostSetupTest::SetUp();
    shell_ = std::make_shared<RecordingShell>();
    HLVShellServices::setShared(shell_);
    pane_ = std::make_unique<HLVSendErrorReportViewController>();
    pane_->setLoadViewController([this](HLVController item) { loaded_.push_back(item); });
  }
  void TearDown() override {
    // The pane goes first: its worker ends with it, so no report is still being built when the
    // shell, the client and the environment settings are taken away.
    pane_.reset();
    HLVShellServices::setShared(nullptr);
    platform::http::Client::setShared(nullptr);
    origins_.clear();
    HostSetupTest::TearDown();
  }
  void signedIn(bool in) {
    auto& prefs = HLVUserPrefManager::shared();
    prefs.setIsUserLoggedIn(in);
    // The name is set even when signed out, so a test can tell that the flag decides whether the
    // address is filled in.
    prefs.setLoggedInUserName(std::string("ana@example.com"));
  }
  void fill(const std::string& email, const std::string& contact, const std::string& text) {
    pane_->emailTextField()->setText(QString::fromStdString(email));
    pane_->contactNoTextField()->setText(QString::fromStdString(contact));
    pane_->messageTextField()->setPlainText(QString::fromStdString(text));
  }
  std::string error() {
    queue_->runPending();
    return pane_->errorLabel()->text().toStdString();
  }
  void useBackend(const halvane::test::FakeBackend& backend) {
    // Requests go through the real curl client. Both settings are held in origins_ until
    // TearDown() clears it, and the path must be the one the fake back end has answers for.
    platform::http::Client::setShared(platform::http::makeCurlClient());
    origins_.push_back(std::make_unique<halvane::test::ScopedEnv>(
        "HALVANE_NOTIFY_URL", backend.origin() + "/cgi-bin/Notify_unicode"));
    origins_.push_back(std::make_unique<halvane::test::ScopedEnv>("HALVANE_CA_FILE",
                                                                  halvane::test::testCa().caFile));
  }

  std::shared_ptr<RecordingShell> shell_;
  std::unique_ptr<HLVSendErrorReportViewController> pane_;
  std::vector<HLVController> loaded_;
  std::vector<std::unique_ptr<halvane::test::ScopedEnv>> origins_;
};

TEST_F(ErrorReportPaneTest, ShowingFillsTheSignedInAddressAndFocusesTheFirstEmptyField) {
  signedIn(true);
  pane_->show();
  EXPECT_EQ(pane_->emailTextField()->text().toStdString(), "ana@example.com");
  EXPECT_EQ(pane_->focusedField(), pane_->contactNoTextField());
  pane_->hide();
  signedIn(false);
  pane_->show();
  EXPECT_EQ(pane_->emailTextField()->text().toStdString(), "");
  EXPECT_EQ(pane_->focusedField(), pane_->emailTextField());
  pane_->closeAction();
  EXPECT_EQ(loaded_, std::vector<HLVController>{HLVController::login});
}

TEST_F(ErrorReportPaneTest, FieldsAreCheckedInOrderBeforeAnythingIsSent) {
  struct Case {
    std::string email;
    std::string text;
    const char* error;
  };
  // Each row passes the rules of the rows before it, so it reaches just its own message. The last
  // text is 1003 characters as typed and still 1001 when trimmed.
  const Case cases[] = {
      {"", "broken", "Please enter your e-mail address."},
      {"not-an-address", "broken", "The e-mail address is not valid."},
      {"ana@example.com", " \n\t ", "Please describe the problem."},
      {"ana@example.com", "\n" + std::string(1001, 'x') + "\n",
       "The description cannot be longer than 1000 characters."},
  };
  pane_->show();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    fill(c.email, "", c.text);
    pane_->sendAction();
    EXPECT_EQ(error(), c.error);
    EXPECT_TRUE(pane_->sendButton()->isEnabled());
  }
  // 1000 characters after trimming pass the rules; with no network nothing more happens.
  setReachable(false);
  // Queues an empty message, or the label would still hold the last row's.
  pane_->show(std::string());
  fill("ana@example.com", "", "  " + std::string(1000, 'x') + "  ");
  pane_->sendAction();
  EXPECT_EQ(error(), "");
  EXPECT_TRUE(pane_->sendButton()->isEnabled());
}

TEST_F(ErrorReportPaneTest, ShiftReturnAddsALineAndReturnAloneDoesNot) {
  pane_->show();
  pane_->messageTextField()->setFocus();
  QKeyEvent plain(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
  QApplication::sendEvent(pane_->messageTextField(), &plain);
  EXPECT_EQ(pane_->messageTextField()->toPlainText(), "");
  QKeyEvent shifted(QEvent::KeyPress, Qt::Key_Return, Qt::ShiftModifier, QStringLiteral("\r"));
  QApplication::sendEvent(pane_->messageTextField(), &shifted);
  EXPECT_EQ(pane_->messageTextField()->toPlainText(), "\n");
}

TEST_F(ErrorReportPaneTest, SentReportLeavesThePaneAndShowsTheBanner) {
  halvane::test::FakeBackend backend(R"({"/cgi-bin/Notify_unicode": [{"body": "OK"}]})");
  ASSERT_TRUE(backend.started()) << backend.error();
  useBackend(backend);
  signedIn(true);
  pane_->show();
  fill("ana@example.com", "555", "It froze.");
  pane_->sendAction();
  // The answer is handled on the main queue, which has not run yet, so this cannot race with a
  // fast back end.
  EXPECT_FALSE(pane_->sendButton()->isEnabled());
  // The pane switch and the banner happen in one queued step, so when the switch is seen the
  // banner is there too.
  ASSERT_TRUE(halvane::test::waitFor([&] {
    queue_->runPendingFor(50);
    return !loaded_.empty();
  }));
  EXPECT_EQ(loaded_, std::vector<HLVController>{HLVController::hostList});
  ASSERT_EQ(shell_->banners.size(), 1u);
  EXPECT_EQ(
      shell_->banners[0],
      (std::vector<std::string>{"Halvane", "Your error report was sent. Thank you.", "override"}));
  const auto records = backend.records();
  ASSERT_EQ(records.size(), 1u);
  const auto request = nlohmann::json::parse(records[0]);
  const std::string body = request["body"];
  EXPECT_EQ(body.rfind("email=support%40halvane.invalid\r\n&subject=", 0), 0u);
  EXPECT_NE(body.find("\r\n&user_email=ana%40example.com"), std::string::npos);
  // The label is part of the body, which is itself one value of the request, so its blank and
  // colon are escaped too.
  EXPECT_NE(body.find("Technical%20issue%3A%20It%20froze."), std::string::npos);
  EXPECT_TRUE(pane_->sendButton()->isEnabled());
}

TEST_F(ErrorReportPaneTest, FailedSendShowsTheBackEndsReasonAndKeepsTheForm) {
  halvane::test::FakeBackend backend(
      R"({"/cgi-bin/Notify_unicode": [{"body": "Error: mail server down"}]})");
  ASSERT_TRUE(backend.started()) << backend.error();
  useBackend(backend);
  pane_->show();
  fill("ana@example.com", "", "It froze.");
  pane_->sendAction();
  ASSERT_TRUE(halvane::test::waitFor([&] {
    queue_->runPendingFor(50);
    // The button was disabled inside sendAction(), so its return marks the handled answer. The
    // message is queued only after that, which is why error() has to run the queue once more.
    return pane_->sendButton()->isEnabled();
  }));
  EXPECT_EQ(error(), "mail server down");
  EXPECT_TRUE(loaded_.empty());
  EXPECT_TRUE(shell_->banners.empty());
  EXPECT_EQ(pane_->messageTextField()->toPlainText().toStdString(), "It froze.");
}

}  // namespace
}  // namespace viewer::test
