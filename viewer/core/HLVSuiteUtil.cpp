/*
 * Launches programs, reports facts about the machine and the application, and does the small text
 * conversions these need. A program can be handed to the shared workspace, run to completion with
 * its output captured, or started and left running. Those left running are kept in a mutex-guarded
 * list, and each later start first clears out the finished ones. The machine queries fetch system
 * values and pass them to formatters that take their input as parameters. Failure shows as an
 * empty optional, false, or a result whose started flag was not set.
 */
#include "viewer/core/HLVSuiteUtil.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusInterface>
#include <QVariant>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <list>
#include <mutex>

#include "platform/system/Process.h"
#include "platform/system/Settings.h"
#include "platform/system/Workspace.h"
#include "viewer/core/HLVLogger.h"

// POSIX leaves this declaration to the program. performTask passes it on so that the child
// inherits this process's environment.
extern char** environ;

namespace viewer {

namespace {

// Turns an empty setting into nullopt, so callers have a single test for a missing value.
std::optional<std::string> nonEmpty(std::string v) {
  if (v.empty())
    return std::nullopt;
  return v;
}

// Commands started without waiting; reaped on later calls so that none stays a zombie.
std::mutex gStartedMutex;
std::list<platform::system::Process> gStarted;

void reapFinished() {
  std::lock_guard lock(gStartedMutex);
  // A zero timeout polls without blocking. An entry that yields a result is dropped; the others
  // stay for a later call.
  gStarted.remove_if([](platform::system::Process& p) {
    return p.wait(std::chrono::milliseconds(0)).has_value();
  });
}

// Resetting to -1 makes a second close harmless and marks the stream as ended for the read loop in
// performTask.
void closeFd(int& fd) {
  if (fd >= 0)
    ::close(fd);
  fd = -1;
}

}  // namespace

std::optional<std::string> HLVSuiteUtil::appName() {
  return nonEmpty(platform::Settings::viewerBundleName());
}
std::optional<std::string> HLVSuiteUtil::appVersion() {
  return nonEmpty(platform::Settings::viewerVersion());
}
std::optional<std::string> HLVSuiteUtil::appReleaseDate() {
  return nonEmpty(platform::Settings::viewerReleaseDate());
}

std::optional<std::string> HLVSuiteUtil::stringFrom(const std::optional<nlohmann::json>& json,
                                                    bool prettyPrinted) {
  // A bare string, number or null at the top level gives nothing; only objects and arrays are
  // written.
  if (!json || !(json->is_object() || json->is_array()))
    return std::nullopt;
  // dump() throws when a string holds invalid UTF-8.
  try {
    return prettyPrinted ? json->dump(2) : json->dump();
  } catch (const nlohmann::json::exception& e) {
    print({"stringFrom(json:):", e.what()});
    return std::nullopt;
  }
}

// True means the launch succeeded; it says nothing about how the program ended.
bool HLVSuiteUtil::system(const std::string& path,
                          const std::vector<std::string>& args,
                          const std::optional<std::string>& stdinData) {
  const auto pid = platform::system::Workspace::shared().launchApplication(path, args, stdinData);
  if (!pid) {
    print("The application \"" + path + "\" could not be launched.");
    return false;
  }
  return true;
}

bool HLVSuiteUtil::isAppRunning(const std::string& name) {
  return platform::system::Workspace::shared().isApplicationRunning(name);
}

// Blocks until both output streams have ended and the program has exited; there is no timeout. If
// a pipe or the spawn fails, it returns early with started not set.
HLVTaskResult HLVSuiteUtil::performTask(const std::string& launchPath,
                                        const std::vector<std::string>& arguments) {
  HLVTaskResult result;
  int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
  // Close-on-exec keeps the pipe ends out of the child. The dup2 copies made below lose that flag,
  // so descriptors 1 and 2 stay open there.
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
    for (int* fd : {&outPipe[0], &outPipe[1], &errPipe[0], &errPipe[1]})
      closeFd(*fd);
    print({"performTask: cannot start", launchPath});
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  // With /dev/null as input, a program that reads its stdin sees the end at once and cannot
  // consume ours.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The pointers borrow from launchPath and arguments, which outlive the spawn call; the list must
  // end with a null.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(launchPath.c_str()));
  for (const std::string& a : arguments)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, launchPath.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to drop its write ends, or read() would never report the end and the loop below
  // would not finish.
  closeFd(outPipe[1]);
  closeFd(errPipe[1]);
  if (rc != 0) {
    closeFd(outPipe[0]);
    closeFd(errPipe[0]);
    print({"performTask: cannot start", launchPath});
    return result;
  }
  result.started = true;
  // Both streams at once, to their ends: a program that fills one while we wait on the
  // other would otherwise stall for good. What goes past the cap is read and dropped.
  int fds[2] = {outPipe[0], errPipe[0]};
  std::string* sinks[2] = {&result.output, &result.error};
  while (fds[0] >= 0 || fds[1] >= 0) {
    pollfd p[2];
    nfds_t n = 0;
    // Maps a poll slot back to its stream: once stdout has ended, slot 0 stands for stream 1.
    int which[2];
    for (int i = 0; i < 2; ++i) {
      if (fds[i] >= 0) {
        p[n] = {fds[i], POLLIN, 0};
        which[n++] = i;
      }
    }
    if (::poll(p, n, -1) < 0) {
      if (errno == EINTR)
        continue;
      break;
    }
    for (nfds_t k = 0; k < n; ++k) {
      // Any event leads to a read, not just POLLIN, because a hang-up without data must reach the
      // read that returns 0.
      if (!p[k].revents)
        continue;
      char buf[16384];
      const ssize_t got = ::read(fds[which[k]], buf, sizeof buf);
      if (got > 0) {
        std::string& sink = *sinks[which[k]];
        // Appends only the room left under the cap: with 100 bytes left, a 4096-byte read adds
        // 100, and at the cap it adds 0. The inner min keeps the unsigned subtraction from
        // wrapping.
        sink.append(buf,
                    std::min<std::size_t>(static_cast<std::size_t>(got),
                                          kTaskOutputCap - std::min(kTaskOutputCap, sink.size())));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        closeFd(fds[which[k]]);
      }
    }
  }
  // These matter only after a failed poll; a normal finish has already closed both.
  closeFd(fds[0]);
  closeFd(fds[1]);
  int st = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &st, 0);
  } while (r < 0 && errno == EINTR);
  // Death by signal follows the shell convention, so SIGKILL (9) gives 137.
  if (r == pid)
    result.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  print({"output: ", result.output});
  print({"Error: ", result.error});
  return result;
}

std::vector<std::string> HLVSuiteUtil::splitCommandLine(const std::string& commandLine) {
  std::vector<std::string> words(1);
  for (std::size_t i = 0; i < commandLine.size(); ++i) {
    const char c = commandLine[i];
    if (c == '\\' && i + 1 < commandLine.size() && commandLine[i + 1] == ' ') {
      words.back() += ' ';
      ++i;
    } else if (c == ' ') {
      words.emplace_back();
    } else {
      words.back() += c;
    }
  }
  return words;
}

bool HLVSuiteUtil::executeCommandIn(const std::string& folder, const std::string& commandLine) {
  reapFinished();
  std::vector<std::string> argv = splitCommandLine(commandLine);
  // The first word is taken relative to the folder, so "ls -l" in /usr/bin runs /usr/bin/ls.
  argv[0] = folder + "/" + argv[0];
  platform::system::Process process;
  if (!process.start(argv)) {
    print({"executeCommand: cannot start", argv[0]});
    return false;
  }
  std::lock_guard lock(gStartedMutex);
  // Keeping the handle lets a later call collect the exit; the status itself is not reported.
  gStarted.push_back(std::move(process));
  return true;
}

bool HLVSuiteUtil::executeCommand(const std::string& commandLine) {
  return executeCommandIn("/usr/bin", commandLine);
}

std::string HLVSuiteUtil::validMacAddress(const std::string& address) {
  if (address.find(':') != std::string::npos || address.size() < 10)
    return address;
  std::string out = address;
  // Each position already counts the colons inserted before it: "0123456789ab" becomes
  // "01:23456789ab", then "01:23:456789ab", and ends as "01:23:45:67:89:ab".
  for (std::size_t pos : {2u, 5u, 8u, 11u, 14u}) {
    if (pos > out.size())
      break;
    out.insert(pos, 1, ':');
  }
  return out;
}

std::optional<std::string> HLVSuiteUtil::macAddressText(const platform::system::SystemInfo& info) {
  const auto mac = info.primaryMacAddress();
  if (!mac)
    return std::nullopt;
  // Six pairs of digits and five colons make 17 characters, plus the terminating zero.
  char buf[18];
  std::snprintf(buf, sizeof buf, "%02x:%02x:%02x:%02x:%02x:%02x", (*mac)[0], (*mac)[1], (*mac)[2],
                (*mac)[3], (*mac)[4], (*mac)[5]);
  return std::string(buf);
}

std::optional<std::string> HLVSuiteUtil::lastIPv4Of(const platform::system::SystemInfo& info,
                                                    const std::string& interfaceName) {
  std::optional<std::string> last;
  // No early exit: when an interface has several IPv4 addresses, the last one listed wins.
  for (const auto& a : info.interfaceAddresses()) {
    if (a.isIPv4 && a.name == interfaceName && !a.address.empty())
      last = a.address;
  }
  return last;
}

std::optional<std::string> HLVSuiteUtil::macName(const std::optional<std::string>& prettyName,
                                                 const std::string& hostName) {
  std::string name = prettyName && !prettyName->empty() ? *prettyName : hostName;
  if (name.empty())
    return std::nullopt;
  const std::string quote = "\xE2\x80\x99";  // U+2019
  // Replaces each typographic apostrophe, three bytes in UTF-8, with a plain one. The loop ends
  // because the replacement never contains the character searched for.
  for (std::size_t at; (at = name.find(quote)) != std::string::npos;)
    name = name.substr(0, at) + "'" + name.substr(at + quote.size());
  return name;
}

// Version 6.8.1 gives "6.8.1" with the patch and "MACOSX6.8" without it.
std::string HLVSuiteUtil::osVersionText(const platform::system::OsVersion& v, bool withPatch) {
  char buf[96];
  if (withPatch)
    std::snprintf(buf, sizeof buf, "%ld.%ld.%ld", v.major, v.minor, v.patch);
  else
    std::snprintf(buf, sizeof buf, "MACOSX%ld.%ld", v.major, v.minor);
  return buf;
}

std::optional<std::string> HLVSuiteUtil::getMacAddress() {
  return macAddressText(platform::system::SystemInfo::shared());
}

std::optional<std::string> HLVSuiteUtil::getIPAddress() {
  std::ifstream in("/proc/net/route");
  // Files under /proc report a size of zero, so the table is read to its end instead of by length.
  const std::string table((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto name = platform::system::parseDefaultRouteInterface(table);
  if (!name)
    return std::nullopt;
  return lastIPv4Of(platform::system::SystemInfo::shared(), *name);
}

std::optional<std::string> HLVSuiteUtil::getMacName() {
  std::optional<std::string> pretty;
  QDBusInterface hostname("org.freedesktop.hostname1", "/org/freedesktop/hostname1",
                          "org.freedesktop.hostname1", QDBusConnection::systemBus());
  // Without the hostname service the pretty name stays unset, and macName falls back to the plain
  // host name, as it does for an empty one.
  if (hostname.isValid()) {
    const QVariant v = hostname.property("PrettyHostname");
    if (v.isValid())
      pretty = v.toString().toStdString();
  }
  return macName(pretty, platform::system::SystemInfo::shared().hostName());
}

std::string HLVSuiteUtil::getMacOSVersion() {
  return osVersionText(platform::system::SystemInfo::shared().osVersion(), false);
}

std::string HLVSuiteUtil::getMacOSVersionWithPatchNumber() {
  return osVersionText(platform::system::SystemInfo::shared().osVersion(), true);
}

}  // namespace viewer
