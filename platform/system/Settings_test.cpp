/*
 * Checks, for six of the overridable settings, that a set variable wins over the build's value and
 * an empty one does not.
 */
#include "platform/system/Settings.h"

#include <gtest/gtest.h>

#include "config/HalvaneBuildSettings.h"
#include "tests/support/TestSupport.h"

namespace platform {
namespace {

using halvane::test::ScopedEnv;

TEST(Settings, EnvironmentOverridesTheBuildValues) {
  // Pairs each variable with its getter and constant, so a getter wired to the wrong name or
  // constant can show up.
  const struct {
    const char* variable;
    std::string (*get)();
    const char* builtIn;
  } cases[] = {
      {"HALVANE_ORIGIN_JSP", &Settings::originJsp, halvane::build::kOriginJsp},
      {"HALVANE_ORIGIN_CGI", &Settings::originCgi, halvane::build::kOriginCgi},
      {"HALVANE_ORIGIN_VERSION", &Settings::originVersion, halvane::build::kOriginVersion},
      {"HALVANE_ORIGIN_NEWJSP", &Settings::originNewJsp, halvane::build::kOriginNewJsp},
      {"HALVANE_ORIGIN_SSO", &Settings::originSso, halvane::build::kOriginSso},
      {"HALVANE_NOTIFY_URL", &Settings::notifyUrl, halvane::build::kNotifyUrl},
  };
  for (const auto& c : cases) {
    {
      // An empty value counts as unset, which also shields the check from a variable already
      // present in the caller's environment.
      ScopedEnv unset(c.variable, "");
      EXPECT_EQ(c.get(), c.builtIn) << c.variable;
    }
    ScopedEnv set(c.variable, "https://127.0.0.5:8443");
    EXPECT_EQ(c.get(), "https://127.0.0.5:8443") << c.variable;
  }
}

}  // namespace
}  // namespace platform
