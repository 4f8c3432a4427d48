/*
 * Runs commands for the uninstaller and vets a tool before it is started with root's rights. The
 * vetting resolves the path, then checks the file, then its folder, and stops at the first failure
 * with the reason in why.
 */
#include "uninstaller/HLVSuiteUtil.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/system/Process.h"

namespace uninstaller {

namespace {

// Mode 0755 owned by uid 0 passes, 0775 does not; read and execute bits play no part.
bool rootOnly(const struct stat& st) {
  return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

std::optional<int> HLVSuiteUtil::executeLoadCommand(const std::vector<std::string>& argv) {
  if (argv.empty())
    return std::nullopt;
  return platform::system::Process::run(argv);
}

std::optional<std::string> HLVSuiteUtil::trustedTool(const std::string& path, std::string* why) {
  auto fail = [why](std::string reason) -> std::optional<std::string> {
    if (why)
      *why = std::move(reason);
    return std::nullopt;
  };
  char resolved[PATH_MAX];
  if (!::realpath(path.c_str(), resolved))
    return fail(path + ": " + std::strerror(errno));
  const std::string tool(resolved);
  struct stat st {};
  if (::stat(tool.c_str(), &st) != 0)
    return fail(tool + ": " + std::strerror(errno));
  if (!S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0)
    return fail(tool + " is not an executable file");
  if (!rootOnly(st))
    return fail(tool + " is not owned by root alone");
  const auto slash = tool.rfind('/');
  // For "/tool" the slash is at 0 and substr would give an empty path.
  const std::string folder = slash == 0 ? "/" : tool.substr(0, slash);
  struct stat dir {};
  if (::stat(folder.c_str(), &dir) != 0)
    return fail(folder + ": " + std::strerror(errno));
  // Whoever can write to the folder can replace the file in it, whatever the file's own mode.
  if (!rootOnly(dir))
    return fail(folder + " is not owned by root alone");
  return tool;
}

}  // namespace uninstaller
