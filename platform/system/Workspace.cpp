/*
 * Starts programs on Linux, finds running ones through /proc and holds the process-wide Workspace.
 * LinuxWorkspace sends launches and URLs alike through spawn, which gives each child a thread that
 * waits for it and joins the threads that have finished; the destructor stops and joins the rest.
 * Workspace::shared makes a LinuxWorkspace on first use unless setShared has put in another, such
 * as RecordingWorkspace, which starts nothing and notes what it was asked.
 */
#include "platform/system/Workspace.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "platform/system/Paths.h"
#include "platform/system/Process.h"
#include "platform/system/SmallFile.h"

namespace platform::system {

namespace {

// "…/Halvane.app" -> "Halvane"; a plain name stays as it is.
std::string programName(const std::string& name) {
  // "/Applications/Halvane.app/" loses its last slash, then the folders, then the suffix. A lone
  // "/" ends up empty, which isApplicationRunning turns down; a bare ".app" stays, as nothing
  // would be left of it.
  std::string n = name;
  while (n.size() > 1 && n.back() == '/')
    n.pop_back();
  if (const auto slash = n.rfind('/'); slash != std::string::npos)
    n = n.substr(slash + 1);
  if (n.size() > 4 && n.compare(n.size() - 4, 4, ".app") == 0)
    n.resize(n.size() - 4);
  return n;
}

bool isZombie(const std::string& procDir) {
  // The state follows the command name, which is in parentheses and may hold anything.
  const std::string stat = readSmallFile(procDir + "/stat");
  // In "812 (a) b) Z 1" the last parenthesis ends the name, and the state stands two characters
  // on. Text that stops before it counts as no zombie.
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

class LinuxWorkspace : public Workspace {
 public:
  ~LinuxWorkspace() override {
    // Children run on after us; their reapers stop watching and are joined.
    std::vector<Reaper> reapers;
    {
      // The list is taken out so that no thread is joined under the lock. All are asked to stop
      // before the first join, which comes when reapers goes out of scope, so the waits overlap.
      std::lock_guard lock(mutex_);
      reapers.swap(reapers_);
    }
    for (Reaper& r : reapers)
      r.thread.request_stop();
  }

  std::optional<pid_t> launchApplication(const std::string& macPath,
                                         const std::vector<std::string>& args,
                                         const std::optional<std::string>& stdinData) override {
    const std::string exe = Paths::executableFor(macPath);
    if (exe.empty())
      return std::nullopt;
    std::vector<std::string> argv{exe};
    argv.insert(argv.end(), args.begin(), args.end());
    Process::Options options;
    options.stdinData = stdinData;
    options.newSession = true;
    return spawn(argv, options);
  }

  bool isApplicationRunning(const std::string& name) override {
    const std::string wanted = programName(name);
    if (wanted.empty())
      return false;
    const uid_t uid = ::getuid();
    DIR* dir = ::opendir("/proc");
    if (!dir)
      return false;
    bool found = false;
    while (dirent* entry = ::readdir(dir)) {
      const std::string pidText = entry->d_name;
      if (pidText.empty() ||
          !std::all_of(pidText.begin(), pidText.end(), [](char c) { return c >= '0' && c <= '9'; }))
        continue;
      const std::string procDir = "/proc/" + pidText;
      struct stat st;
      if (::stat(procDir.c_str(), &st) != 0 || st.st_uid != uid)
        continue;
      // A zombie keeps its command name and would still match below.
      if (isZombie(procDir))
        continue;
      std::string exe(4096, '\0');
      // readlink adds no terminating NUL, so its return value gives the length.
      const ssize_t n = ::readlink((procDir + "/exe").c_str(), exe.data(), exe.size() - 1);
      if (n > 0) {
        exe.resize(static_cast<std::size_t>(n));
        // The kernel adds this mark once the executable's file is removed, as when an update
        // replaces a program that is running.
        const std::string deleted = " (deleted)";
        if (exe.size() > deleted.size() &&
            exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0) {
          exe.resize(exe.size() - deleted.size());
        }
        if (programName(exe) == wanted) {
          // Leaves by break so that closedir below still runs.
          found = true;
          break;
        }
      }
      // Scripts run as their interpreter; their command name still is the script's. The
      // kernel cuts command names to 15 characters, so only a name that fits is compared,
      // lest a longer one stand for another program.
      std::string comm = readSmallFile(procDir + "/comm");
      while (!comm.empty() && comm.back() == '\n')
        comm.pop_back();
      if (!comm.empty() && comm == wanted) {
        found = true;
        break;
      }
    }
    ::closedir(dir);
    return found;
  }

  // True means that xdg-open was started, not that it managed to open the URL.
  bool openURL(const std::string& url) override {
    if (url.empty())
      return false;
    Process::Options options;
    options.newSession = true;
    return spawn({"xdg-open", url}, options).has_value();
  }

 private:
  // The thread sets done as its last act, so spawn can tell which threads it can join without
  // waiting for a child.
  struct Reaper {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  // Starts the child and watches it from a thread of its own until it exits, feeding its
  // input on the way, so that it never stays a zombie while we run.
  std::optional<pid_t> spawn(const std::vector<std::string>& argv,
                             const Process::Options& options) {
    Process process;
    if (!process.start(argv, options))
      return std::nullopt;
    // Read before process is moved into the thread.
    const pid_t pid = process.pid();
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::jthread thread([p = std::move(process), done](std::stop_token stop) mutable {
      p.wait(stop);
      done->store(true);
    });
    // Declared outside the locked block, so its threads are joined after the unlock.
    std::vector<Reaper> finished;
    {
      std::lock_guard lock(mutex_);
      // Running reapers go to the front, and the finished ones start at it. They are collected at
      // the next spawn, so an ended thread may stay listed until then.
      auto it = std::partition(reapers_.begin(), reapers_.end(),
                               [](const Reaper& r) { return !r.done->load(); });
      std::move(it, reapers_.end(), std::back_inserter(finished));
      reapers_.erase(it, reapers_.end());
      reapers_.push_back(Reaper{std::move(thread), std::move(done)});
    }
    return pid;  // finished reapers are joined here, outside the lock
  }

  std::mutex mutex_;
  std::vector<Reaper> reapers_;
};

std::mutex& workspaceMutex() {
  static std::mutex m;
  return m;
}
// To be touched only with workspaceMutex held.
std::shared_ptr<Workspace>& sharedWorkspace() {
  static std::shared_ptr<Workspace> ws;
  return ws;
}

}  // namespace

// The reference outlives the lock, so it must not be kept across a setShared that drops the last
// owner.
Workspace& Workspace::shared() {
  std::lock_guard lock(workspaceMutex());
  auto& ws = sharedWorkspace();
  if (!ws)
    ws = makeLinuxWorkspace();
  return *ws;
}

void Workspace::setShared(std::shared_ptr<Workspace> ws) {
  std::lock_guard lock(workspaceMutex());
  sharedWorkspace() = std::move(ws);
}

std::shared_ptr<Workspace> makeLinuxWorkspace() {
  return std::make_shared<LinuxWorkspace>();
}

std::optional<pid_t> RecordingWorkspace::launchApplication(
    const std::string& macPath,
    const std::vector<std::string>& args,
    const std::optional<std::string>& stdinData) {
  launches.push_back(Launch{macPath, args, stdinData});
  // A made-up pid, counted after the push: the first launch gets 100001.
  return static_cast<pid_t>(100000 + launches.size());
}

bool RecordingWorkspace::isApplicationRunning(const std::string& name) {
  const std::string wanted = programName(name);
  // Both sides are reduced to the program name. Launches are not added to running; the test fills
  // it.
  return std::any_of(running.begin(), running.end(),
                     [&](const std::string& r) { return programName(r) == wanted; });
}

bool RecordingWorkspace::openURL(const std::string& url) {
  openedURLs.push_back(url);
  return true;
}

}  // namespace platform::system
