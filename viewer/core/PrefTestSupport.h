/*
 * Runs helper programs to their end and looks at what they left on disk, for tests that compare
 * stores across processes. runFixture() puts the interpreter and script in front of the caller's
 * arguments, then chains spawnProgram() and waitProgram(), so a failed start and an abnormal end
 * both come back as -1. modeOf() and fileRoot() examine the resulting file. LogListener gathers
 * log lines through a test sink, with a mutex around the lines.
 */
#pragma once
// Shared by the preference-store tests: the python fixture, a log listener and file
// helpers.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/store/PlistFile.h"
#include "tests/support/TestSupport.h"
#include "viewer/core/HLVPreferenceFile.h"

extern char** environ;

namespace viewer::test {

// args is taken by value so that its strings outlive the call and can be written to: argv holds
// bare pointers into them. It must hold at least the program, whose path is used as given, without
// a PATH search.
inline pid_t spawnProgram(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  // posix_spawn finds the end of the arguments by this null pointer.
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
    return -1;
  return pid;
}

inline int waitProgram(pid_t pid) {
  int status = 0;
  // A negative pid must not reach waitpid, where -1 means "any child" and would reap someone
  // else's process.
  if (pid < 0 || waitpid(pid, &status, 0) != pid)
    return -1;
  // An exit with code 3 gives 3; a child ended by a signal has no exit code and gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline int runFixture(std::vector<std::string> args) {
  args.insert(args.begin(), {halvane::test::kPython,
                             halvane::test::sourceDir() + "/viewer/core/HLVPrefFiles_fixture.py"});
  return waitProgram(spawnProgram(std::move(args)));
}

inline mode_t modeOf(const std::string& path) {
  struct stat st {};
  // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits: 0100600
  // becomes 0600. A path that can't be read gives 0.
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

inline platform::store::PropertyList fileRoot(const std::string& path) {
  return platform::store::PlistFile(path).read().root;
}

// Collects the preference stores' log lines for the object's life.
class LogListener {
 public:
  LogListener() {
    // The sink holds a bare this, so the destructor has to take it out before the members go.
    setPrefLogSinkForTests([this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    });
  }
  ~LogListener() { setPrefLogSinkForTests(nullptr); }
  std::vector<std::string> lines() const {
    // The copy is made under the lock, so callers can walk it while new lines come in.
    std::lock_guard lock(mutex_);
    return lines_;
  }
  bool saw(const std::string& part) const {
    // Searches a copy, line by line: text split over two log lines is not found.
    for (const auto& l : lines())
      if (l.find(part) != std::string::npos)
        return true;
    return false;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace viewer::test
