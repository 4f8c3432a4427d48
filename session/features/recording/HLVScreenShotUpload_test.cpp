// The snapshots' upload against the fake HTTPS back end and the fake object store, which
// checks every signature with botocore's signer.
#include <QCryptographicHash>
#include <QFile>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "platform/http/Client.h"
#include "platform/ui/Banner.h"
#include "session/engine/state/HLVSessionWindow.h"
#include "session/features/chat/CollabTestSupport.h"
#include "session/features/recording/HLVRecording.h"
#include "session/features/recording/HLVScreenShotUpload.h"
#include "tests/support/PeerProcess.h"

namespace session::test {
namespace {

namespace fs = std::filesystem;
using halvane::test::FakeBackend;
using halvane::test::PeerProcess;
using halvane::test::ScopedEnv;

// This is 2024-05-01 10:20:30 UTC. File names use local time, so the checks for 102030 hold only
// where the local zone has no offset from UTC on that date.
const auto kMay1 = std::chrono::system_clock::time_point(std::chrono::seconds(1714558830));
constexpr const char* kBucket = "bucket-1";
constexpr const char* kRegion = "eu-west-1";

// The key id and the secret must match those serve() hands to the fake store, or the signatures
// will not verify. The ":" in the identity makes the key's encoding visible in the recorded path.
std::string bucketAnswer() {
  nlohmann::json answer = {{"code", 200},
                           {"message",
                            {{"identityId", "eu-west-1:ident-7"},
                             {"bucketId", kBucket},
                             {"accessKeyId", "AKIDTEST"},
                             {"secretAccessKey", "secret/key+1"},
                             {"region", kRegion}}}};
  return answer.dump();
}

// Only records closed by a newline are parsed, so a line the store is still writing is left for
// the next call. A file that does not exist yet counts as empty, which lets tests poll from the
// start.
std::vector<nlohmann::json> lines(const std::string& path) {
  std::vector<nlohmann::json> out;
  std::string text = fs::exists(path) ? halvane::test::readFile(path) : std::string();
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos)
      break;
    out.push_back(nlohmann::json::parse(text.substr(at, end - at), nullptr, false));
    at = end + 1;
  }
  return out;
}

// Names are compared with exact case, so "Content-type" and "Content-Type" differ here. A missing
// header gives a visible placeholder, which makes a failed comparison readable.
std::string header(const nlohmann::json& record, const std::string& name) {
  for (const auto& h : record["headers"]) {
    if (h[0].get<std::string>() == name)
      return h[1];
  }
  return "<none>";
}

// Runs a whole session against two local fakes. A test calls serve() first, which starts the fakes
// and points the environment at them, and then begin(), which starts the session; after that it
// takes snapshots and plays the host's answers.
class UploadTest : public CollabTest {
 protected:
  void SetUp() override {
    CollabTest::SetUp();
    platform::ui::Banner::setShared(std::make_shared<platform::ui::RecordingBanner>());
    // A client of this test's own, which reads the test CA and ends with the test.
    platform::http::Client::setShared(platform::http::makeCurlClient());
    fs::create_directories(desktop);
  }
  void TearDown() override {
    // The session exists only after begin(), so a test that stopped in serve() has nothing to wait
    // for. Waiting comes first, while the banner, the client and the fakes are all still in place.
    if (commands)
      part().waitForBackgroundWork();
    platform::ui::Banner::setShared(nullptr);
    CollabTest::TearDown();
    platform::http::Client::setShared(nullptr);
  }

  // The object store answering with these statuses, and the back end.
  void serve(const std::string& statuses = "200") {
    const auto& ca = halvane::test::testCa();
    ASSERT_TRUE(ca.ok);
    // The upload builds this same host, bucket-1.s3.eu-west-1.localhost, from the bucket, the
    // region and the domain set below. The store's certificate must name it, because the client
    // connects over HTTPS.
    const std::string host = std::string(kBucket) + ".s3." + kRegion + ".localhost";
    store = std::make_unique<PeerProcess>(std::vector<std::string>{
        halvane::test::kPython, halvane::test::sourceDir() + "/tests/peers/fake_object_store.py",
        "--ca-dir", ca.dir, "--names", host, "--access-key", "AKIDTEST", "--secret-key",
        "secret/key+1", "--record", storeRecord, "--status", statuses});
    ASSERT_GT(store->port(), 0) << store->error();
    // The port is known only once the store runs, so the domain is set after the check on it.
    domain = std::make_unique<ScopedEnv>("HALVANE_OBJECT_STORE_DOMAIN",
                                         "localhost:" + std::to_string(store->port()));
    nlohmann::json script = {
        {"/hlvnew/api/s3/user/bucket", {{{"body", bucketAnswer()}}}},
        {"/hlvnew/api/s3/resource/add", {{{"body", R"({"code": 200})"}}}}};
    backend = std::make_unique<FakeBackend>(script.dump());
    ASSERT_TRUE(backend->started()) << backend->error();
    origin = std::make_unique<ScopedEnv>("HALVANE_ORIGIN_JSP", backend->origin());
  }

  void begin(const char* version = "7.6.25") {
    auto prefs = HLVUserPrefManager::sharedHLVUserPrefManager().hostPref();
    // Space, plus, slash and equals all need encoding in a form body, so this token shows whether
    // it was done. Token and topic are set before the session starts because the bucket request
    // reads them when it is built.
    prefs.setViewerToken("tok en+/=");
    prefs.setProxyTopic("topic 1");
    start("2", version);
    platform::dispatch::Clock::setShared(may1);
  }

  // The cast to a reference throws if the part has another type, and commands must be set, so call
  // this only after begin().
  HLVRecording& part() { return dynamic_cast<HLVRecording&>(commands->recordingPart()); }
  std::vector<nlohmann::json> backendCalls(const std::string& path) {
    std::vector<nlohmann::json> out;
    for (const auto& line : backend->records()) {
      auto j = nlohmann::json::parse(line, nullptr, false);
      // value() throws on anything but an object, so the type is tested first; records that do not
      // parse are left out.
      if (j.is_object() && j.value("target", "") == path)
        out.push_back(j);
    }
    return out;
  }
  void snapshot() {
    commands->perform("TakeScreenShot:");
    // This waits for the recording part's own work only. Answers from the store and the back end
    // may still be on their way, so tests wait for those with waitFor.
    part().waitForBackgroundWork();
  }
  // The host's answer to 131, as the message loop hands it on.
  void hostAnswers(const std::string& id) {
    // The notification carries no id, so the manager must hold it before the post.
    manager().setUniquieIDForWeb(id);
    platform::notify::LocalCenter::shared().post("GotUniquedIDForWeb");
  }

  // Members are initialised in the order of declaration: desktop has to stand before desktopEnv,
  // which reads it.
  std::string desktop = root.path() + "/desk";
  std::string storeRecord = root.path() + "/store.jsonl";
  ScopedEnv desktopEnv{"XDG_DESKTOP_DIR", desktop};
  ScopedEnv ca_{"HALVANE_CA_FILE", halvane::test::testCa().caFile};
  std::unique_ptr<PeerProcess> store;
  std::unique_ptr<FakeBackend> backend;
  std::unique_ptr<ScopedEnv> domain, origin;
  // A virtual clock starting at kMay1 makes the times in the file names predictable.
  std::shared_ptr<platform::dispatch::VirtualClock> may1 =
      std::make_shared<platform::dispatch::VirtualClock>(kMay1);
};

TEST_F(UploadTest, TheFirstSnapshotAsksTheHostThenUploadsAndReports) {
  serve("200");
  begin("7.6.25");
  // The credentials arrive asynchronously, and a snapshot taken before them would be skipped.
  ASSERT_TRUE(halvane::test::waitFor(
      [&] { return part().upload().credentials().awsBucketId == kBucket; }));
  const auto fetch = backendCalls("/hlvnew/api/s3/user/bucket");
  ASSERT_EQ(fetch.size(), 1u);
  EXPECT_EQ(fetch[0]["method"], "POST");
  EXPECT_EQ(fetch[0]["body"], "token=tok%20en%2B%2F%3D&proxy_topic=topic%201");

  snapshot();
  // With no web session id yet, the first snapshot makes the session ask the host for one.
  EXPECT_EQ(take(), (Bytes{131}));
  EXPECT_TRUE(lines(storeRecord).empty()) << "nothing uploads before the host gave the id";
  hostAnswers("sess-42");
  // The report is sent only after the store's success, so once it is here the PUT has been
  // answered.
  ASSERT_TRUE(halvane::test::waitFor([&] { return backendCalls("/hlvnew/api/s3/resource/add").size() == 1; }));
  const auto puts = lines(storeRecord);
  ASSERT_EQ(puts.size(), 1u);
  const auto& put = puts[0];
  EXPECT_TRUE(put["authorization_ok"].get<bool>()) << put.dump();
  // The ":" is encoded as %3A while the slashes between the levels stay as they are.
  EXPECT_EQ(put["path"],
            "/eu-west-1%3Aident-7/sess-42/Halvane_Connection_20240501_102030_Snapshot_1.png");
  EXPECT_EQ(header(put, "Accept"), "*/*");
  EXPECT_EQ(header(put, "Content-type"), "application/octet-stream");
  EXPECT_EQ(header(put, "x-amz-acl"), "public-read");
  EXPECT_NE(header(put, "Date").find(" +0000"), std::string::npos);
  QFile shot(QString::fromStdString(desktop + "/Halvane 2024-05-01 10.20.30 AM.png"));
  ASSERT_TRUE(shot.open(QIODevice::ReadOnly));
  // Comparing digests shows that the body is the desktop file byte for byte.
  EXPECT_EQ(put["body_sha256"].get<std::string>(),
            QCryptographicHash::hash(shot.readAll(), QCryptographicHash::Sha256).toHex().toStdString());
  const auto report = backendCalls("/hlvnew/api/s3/resource/add");
  EXPECT_EQ(report[0]["body"],
            "token=tok%20en%2B%2F%3D&proxy_topic=topic%201&identityId=eu-west-1%3Aident-7&"
            "bucketId=bucket-1&sessionId=sess-42&resourceName="
            "Halvane_Connection_20240501_102030_Snapshot_1.png");
  ASSERT_TRUE(halvane::test::waitFor([] { return logged("sendAWSUploadSuccessToHlv SUCESS"); }));
  EXPECT_TRUE(logged("AWS upload  Success"));
  // The host answering again and again sends the snapshot no more.
  for (const char* id : {"sess-42", "sess-43", "sess-42"})
    hostAnswers(id);
  ASSERT_TRUE(halvane::test::waitFor([] { return logged("upload skipped: this snapshot was sent already"); }));
  // The count is read only after the skip was logged and the work has ended, so a second PUT has
  // had time to show up.
  part().waitForBackgroundWork();
  EXPECT_EQ(lines(storeRecord).size(), 1u);

  // The next snapshot uploads at once.
  snapshot();
  // The id is known by now, so the host is not asked again.
  EXPECT_TRUE(take().empty());
  ASSERT_TRUE(halvane::test::waitFor([&] { return lines(storeRecord).size() == 2; }));
  EXPECT_NE(lines(storeRecord)[1]["path"].get<std::string>().find("_Snapshot_2.png"),
            std::string::npos);
  // Nothing secret reaches the logs.
  HLVLogger::flushAll();
  for (HLVLogger* log : {&HLVLogger::instance(), &HLVLogger::instanceViewer()}) {
    const std::string text = halvane::test::readFile(log->logFilePath());
    EXPECT_EQ(text.find("secret/key+1"), std::string::npos);
    EXPECT_EQ(text.find("tok en"), std::string::npos);
    EXPECT_EQ(text.find("AKIDTEST"), std::string::npos);
  }
}

TEST_F(UploadTest, A204IsASuccessAndA300AFailure) {
  // The statuses are answered in turn: 204 to the first PUT, 300 to the second. They lie on either
  // side of the accepted range, 200 to 299.
  serve("204,300");
  begin();
  ASSERT_TRUE(halvane::test::waitFor([&] { return !part().upload().credentials().empty(); }));
  // Setting the id beforehand lets the first snapshot upload without asking the host.
  manager().setUniquieIDForWeb("s1");
  snapshot();
  ASSERT_TRUE(halvane::test::waitFor([&] { return backendCalls("/hlvnew/api/s3/resource/add").size() == 1; }));
  snapshot();
  ASSERT_TRUE(halvane::test::waitFor([] { return logged("AWS upload  Failure"); }));
  EXPECT_EQ(lines(storeRecord).size(), 2u);
  EXPECT_EQ(backendCalls("/hlvnew/api/s3/resource/add").size(), 1u) << "no report of a failure";
}

TEST_F(UploadTest, EmptyCredentialsAndUnusableIdsSendNothing) {
  serve();
  begin();
  ASSERT_TRUE(halvane::test::waitFor([&] { return !part().upload().credentials().empty(); }));
  part().upload().setCredentials({});
  // No snapshot has been taken yet; the message still comes because upload() looks at the
  // credentials before anything else.
  hostAnswers("s1");
  EXPECT_TRUE(logged("upload skipped: no upload credentials"));
  part().upload().setCredentials(*HLVScreenShotUpload::parseBucketAnswer(bucketAnswer()));
  // Each id fails before the snapshot is marked as sent, so the last of the five can still go out
  // with the empty id below.
  for (const char* id : {"..", ".", "a/b", "x?y", "sp ace"}) {
    manager().setUniquieIDForWeb(id);
    snapshot();
  }
  EXPECT_TRUE(logged("upload refused: unusable web session id"));
  // The empty id goes on, with an empty middle level.
  hostAnswers("");
  ASSERT_TRUE(halvane::test::waitFor([&] { return lines(storeRecord).size() == 1; }));
  // rfind with position 0 matches only at the start, so this is a prefix test. The double slash is
  // the empty session level.
  EXPECT_EQ(lines(storeRecord)[0]["path"].get<std::string>().rfind("/eu-west-1%3Aident-7//", 0),
            0u);
}

TEST(UploadNames, BucketAnswersOfAnyShape) {
  const auto good = HLVScreenShotUpload::parseBucketAnswer(bucketAnswer());
  ASSERT_TRUE(good);
  EXPECT_EQ(good->awsIdentityId, "eu-west-1:ident-7");
  EXPECT_EQ(good->awsSecretKey, "secret/key+1");
  // The cases go from no JSON at all to near misses: a code given as text, a message that is an
  // array, a number for a bucket, a missing region, and a byte that is not valid UTF-8. Each must
  // give nullopt without an exception.
  for (const char* bad : {"", "null", "[]", "{}", R"({"code": 500, "message": {}})",
                          R"({"code": "200", "message": {}})", R"({"code": 200, "message": []})",
                          R"({"code": 200, "message": {"bucketId": 1}})",
                          R"({"code": 200, "message": {"identityId": "a", "bucketId": "b",
                              "accessKeyId": "c", "secretAccessKey": "d"}})",
                          "{\"code\": 200, \"message\": {\"region\": \"\xff\"}}"}) {
    EXPECT_FALSE(HLVScreenShotUpload::parseBucketAnswer(bad)) << bad;
  }
  EXPECT_EQ(HLVScreenShotUpload::fileName(kMay1, "3"),
            "Halvane_Connection_20240501_102030_Snapshot_3.png");
  EXPECT_EQ(HLVScreenShotUpload::httpDate(kMay1), "Wed, 01 May 2024 10:20:30 +0000");
  // The object store's own example of signature version 2.
  EXPECT_EQ(HLVScreenShotUpload::sha1For(
                "GET\n\n\nTue, 27 Mar 2007 19:36:42 +0000\n/awsexamplebucket1/photos/puppy.jpg",
                "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"),
            "qgk2+6Sv9/oM7G3qLEjTH1a1l1g=");
  EXPECT_TRUE(HLVScreenShotUpload::isUsableWebSessionId(""));
  EXPECT_TRUE(HLVScreenShotUpload::isUsableWebSessionId("a.b-c_D9"));
  EXPECT_FALSE(HLVScreenShotUpload::isUsableWebSessionId(".."));
}

}  // namespace
}  // namespace session::test
