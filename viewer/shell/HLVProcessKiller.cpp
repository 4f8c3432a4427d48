/*
 * Walks /proc and signals our own user's processes whose executable has the given file name,
 * leaving out the calling process. Entries are narrowed down by number, owner and executable, and
 * signalIfRunning() makes the last check before sending. Processes that vanish during the walk are
 * skipped, not treated as errors.
 */
#include "viewer/shell/HLVProcessKiller.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "platform/system/ProcessSignal.h"

namespace viewer {
namespace {

std::string executableOf(const std::string& procDir) {
  // readlink() adds no terminating zero and returns the length, so the buffer is cut to that. An
  // empty result means the link could not be read.
  std::string exe(4096, '\0');
  const ssize_t n = ::readlink((procDir + "/exe").c_str(), exe.data(), exe.size() - 1);
  if (n <= 0)
    return {};
  exe.resize(static_cast<std::size_t>(n));
  return exe;
}

}  // namespace

int killOwnProcessesNamed(const std::string& executableName, int signal) {
  if (executableName.empty() || executableName.find('/') != std::string::npos)
    return 0;
  DIR* dir = ::opendir("/proc");
  if (!dir)
    return 0;
  const uid_t uid = ::getuid();
  const pid_t self = ::getpid();
  int signalled = 0;
  while (dirent* entry = ::readdir(dir)) {
    const std::string pidText = entry->d_name;
    if (pidText.empty() || !std::all_of(pidText.begin(), pidText.end(),
                                        [](unsigned char c) { return std::isdigit(c); }))
      continue;
    const pid_t pid = static_cast<pid_t>(std::stol(pidText));
    if (pid == self)
      continue;
    const std::string procDir = "/proc/" + pidText;
    struct stat st {};
    if (::stat(procDir.c_str(), &st) != 0 || st.st_uid != uid)
      continue;
    const std::string exe = executableOf(procDir);
    if (exe.empty())
      continue;
    // Compares only the part after the last slash: "/opt/x/helper" has it at 6, so substr(7) gives
    // "helper".
    const auto slash = exe.rfind('/');
    if (exe.substr(slash == std::string::npos ? 0 : slash + 1) != executableName)
      continue;
    // Signalled only while it still runs that very executable as our user.
    if (platform::system::signalIfRunning(pid, exe, signal) ==
        platform::system::SignalOutcome::Signalled)
      ++signalled;
  }
  ::closedir(dir);
  return signalled;
}

}  // namespace viewer
