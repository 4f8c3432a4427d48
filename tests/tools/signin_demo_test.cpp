// The sign-in demo against the fake back end: it signs in, stores the token, fetches the
// groups and prints both calls as received, with no secret in its output.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "tests/support/PeerProcess.h"
#include "tests/support/TestSupport.h"
#include "viewer/core/HLVUserPrefManager.h"

namespace {

using halvane::test::ScopedEnv;

// Returns what the command writes to standard output; its exit status is dropped and standard
// error is not captured. If popen fails the result is empty, and the searches for expected text
// then fail.
std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
      out.append(buffer, n);
    pclose(p);
  }
  return out;
}

TEST(SignInDemo, SignsInFetchesGroupsAndMasksSecrets) {
  const auto& ca = halvane::test::testCa();
  ASSERT_TRUE(ca.ok);
  halvane::test::TempDir dir;
  const std::string record = dir.path() + "/record.jsonl";
  halvane::test::PeerProcess backend(
      {halvane::test::kPython, halvane::test::sourceDir() + "/tests/peers/fake_backend.py",
       "--cert", ca.serverCert, "--key", ca.serverKey, "--script",
       halvane::test::sourceDir() + "/tests/tools/signin_demo_backend.json", "--record", record});
  // Stops the test here, because the origin below is built from this port.
  ASSERT_GT(backend.port(), 0) << backend.error();

  // The demo is a separate process that takes its settings from the environment, so these objects
  // must exist before run() and outlive the preference checks at the end.
  halvane::test::ScopedRoot root;
  ScopedEnv origin("HALVANE_ORIGIN_JSP", "https://localhost:" + std::to_string(backend.port()));
  ScopedEnv caFile("HALVANE_CA_FILE", ca.caFile);
  const std::string out =
      run("'" + halvane::test::buildDir() + "/bin/halvane-signin-demo' --record '" + record + "'");

  EXPECT_NE(out.find("validateLogin as demo@halvane.test"), std::string::npos) << out;
  EXPECT_NE(out.find("back end received: POST /hlvnew/api/login/v3/validateLogin"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Content-Type: application/x-www-form-urlencoded"), std::string::npos) << out;
  // Matching ends at "<" because the number after it depends on the length of the encrypted text.
  EXPECT_NE(out.find("body: username=<"), std::string::npos) << out;
  EXPECT_NE(out.find("&password=<"), std::string::npos) << out;
  // The topic is readable because its name is not among the masked ones; the token is.
  EXPECT_NE(
      out.find(
          "back end received: GET /hlvnew/api/v1/computer/groups?proxy_topic=demo-topic&token=<"),
      std::string::npos)
      << out;
  EXPECT_NE(out.find("groups: \"Office\" \"Home\""), std::string::npos) << out;
  // The demo handles this token twice, in its "stored" line and in the recorded query, and neither
  // may show it.
  EXPECT_EQ(out.find("demo-access-token-1"), std::string::npos) << out;
  EXPECT_EQ(out.find("Demo pass"), std::string::npos) << out;

  // Reset first so the checks do not rely on a manager made earlier in this process, and again
  // afterwards so later tests do not inherit this one.
  viewer::HLVUserPrefManager::resetSharedForTests();
  EXPECT_EQ(viewer::HLVUserPrefManager::shared().viewerToken(), "demo-access-token-1");
  EXPECT_EQ(viewer::HLVUserPrefManager::shared().proxyTopic(), "demo-topic");
  viewer::HLVUserPrefManager::resetSharedForTests();
}

}  // namespace
