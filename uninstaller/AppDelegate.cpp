/*
 * Asks one question and then runs one removal command. The bundle path decides both the wording
 * and the route: with the viewer's folder marker in it, the viewer's tool is started through
 * pkexec; otherwise the suite's user service is disabled and the removal announced. Both routes
 * use run(), whose bool becomes the exit status.
 */
#include "uninstaller/AppDelegate.h"

#include <cstdio>

#include "platform/notify/DistributedCenter.h"
#include "platform/system/Paths.h"
#include "platform/ui/Alerts.h"
#include "uninstaller/HLVConstants.h"
#include "uninstaller/HLVSuiteUtil.h"

namespace uninstaller {

namespace {

// Flushed line by line, so the text is out before a child command writes its own, even into a
// pipe.
void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// For messages only: words are joined without quoting, while the command itself runs from the
// vector.
std::string commandLine(const std::vector<std::string>& argv) {
  std::string line;
  for (const auto& word : argv)
    line += (line.empty() ? "" : " ") + word;
  return line;
}

// Runs one command and reports how it ended; true when it ended with status 0.
bool run(const std::vector<std::string>& argv) {
  const std::optional<int> status = HLVSuiteUtil::executeLoadCommand(argv);
  if (!status) {
    say("Error " + argv.front() + " could not be started");
    return false;
  }
  if (*status != 0) {
    say("Error " + commandLine(argv) + " ended with status " + std::to_string(*status));
    return false;
  }
  return true;
}

}  // namespace

int AppDelegate::applicationDidFinishLaunching() {
  say("UnInstaller : app ()");
  const std::string bundle = platform::Paths::bundlePath();
  say("Bundle path: " + bundle);
  const bool isViewer = bundle.find(HLVConstants::viewerFolderMarker) != std::string::npos;

  platform::ui::Alert alert;
  alert.messageText = HLVConstants::Alert::halvane;
  alert.informativeText = isViewer ? HLVConstants::Alert::doYouWishToUninstallViewer
                                   : HLVConstants::Alert::doYouWishToUninstall;
  alert.buttons = {HLVConstants::Alert::yes, HLVConstants::Alert::cancel};
  alert.style = 0;
  // Any result but the first button, Yes, ends with status 0 and no command run.
  if (platform::ui::Alerts::shared().runModal(alert) != platform::ui::Alerts::kFirstButton)
    return 0;
  return isViewer ? runViewerUninstaller() : unloadSuite();
}

int AppDelegate::unloadSuite() {
  const bool ok = run({"systemctl", "--user", "disable", "--now", HLVConstants::suiteService});
  // The suite learns of it either way: a service already gone is no reason to keep quiet.
  auto& center = platform::notify::DistributedCenter::shared();
  center.post(HLVConstants::uninstallAction);
  center.flush();
  // The status reflects the service command alone, not the notice.
  return ok ? 0 : 1;
}

int AppDelegate::runViewerUninstaller() {
  std::string why;
  const std::optional<std::string> tool =
      HLVSuiteUtil::trustedTool(platform::Paths::resolve(HLVConstants::uninstallTool), &why);
  if (!tool) {
    say("Error the uninstall tool is not run: " + why);
    return 1;
  }
  // Uses the resolved path that trustedTool checked, not the constant it was given.
  const std::vector<std::string> argv{"pkexec", *tool};
  say("Script command " + commandLine(argv));
  return run(argv) ? 0 : 1;
}

}  // namespace uninstaller
