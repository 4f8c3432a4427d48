/*
 * Turns stored Mac-style paths, user folder names and program names into local paths. Environment
 * variables are read again on each call, so a changed variable takes effect at once; the fallbacks
 * are the home folder, Qt's standard locations and the link to the running executable. resolve()
 * builds on root() and home(), and sends the three user folders to userFolder() instead. Only the
 * standard bundle path and the program name are kept as state, both guarded by one mutex.
 */
#include "platform/system/Paths.h"

#include <QStandardPaths>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace platform {

namespace {

// Never destroyed, like the shared clock: the log writers resolve their file on their own
// thread, which may still run while the program's statics are torn down at exit.
std::mutex& stateMutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::string& standardBundlePath() {
  static auto* s = new std::string;
  return *s;
}
std::string& programNameOverride() {
  static auto* s = new std::string;
  return *s;
}

// A variable that is set but empty counts as unset.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// A lone "/" survives, since removing it would leave an empty path: "/a//" gives "/a" and "//"
// gives "/".
std::string withoutTrailingSlashes(std::string p) {
  while (p.size() > 1 && p.back() == '/')
    p.pop_back();
  return p;
}

// Matches whole path components: "/Library" and "/Library/a" start with "/Library", "/LibraryX/a"
// does not. A path shorter than the prefix already fails the comparison, so the index below stays
// in range.
bool startsWithComponent(const std::string& path, const std::string& prefix) {
  if (path.compare(0, prefix.size(), prefix) != 0)
    return false;
  return path.size() == prefix.size() || path[prefix.size()] == '/';
}

// The password database is asked only when HOME is unset or empty.
std::string realHome() {
  std::string h = env("HOME");
  if (!h.empty())
    return withoutTrailingSlashes(h);
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
    return pw->pw_dir;
  return "/";
}

std::string selfExecutable() {
  std::string buf(4096, '\0');
  // readlink() adds no terminating zero, so the returned length is what cuts the buffer to size.
  const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0)
    return {};
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

// "/x/Foo.app/" gives "Foo.app"; "/" gives an empty string.
std::string baseName(const std::string& p) {
  const std::string trimmed = withoutTrailingSlashes(p);
  const auto slash = trimmed.rfind('/');
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

// The user folders that live outside the root, as the desktop names them.
const char* xdgVariableFor(const std::string& name) {
  if (name == "Desktop")
    return "XDG_DESKTOP_DIR";
  if (name == "Documents")
    return "XDG_DOCUMENTS_DIR";
  if (name == "Downloads")
    return "XDG_DOWNLOAD_DIR";
  return nullptr;
}

// "Desktop/x" -> the XDG desktop folder + "/x"; empty when rest names no user folder.
std::string userFolderPath(const std::string& rest) {
  // Without a slash, find() gives npos and substr() takes the whole of rest, so a bare "Desktop"
  // works too.
  const auto slash = rest.find('/');
  const std::string first = rest.substr(0, slash);
  if (!xdgVariableFor(first))
    return {};
  std::string out = Paths::userFolder(first);
  if (slash != std::string::npos)
    out += rest.substr(slash);
  return out;
}

}  // namespace

std::string Paths::root() {
  std::string r = env("HALVANE_ROOT");
  if (r.empty()) {
    const std::string xdg = env("XDG_DATA_HOME");
    // The XDG rules ignore a relative XDG_DATA_HOME.
    r = (!xdg.empty() && xdg[0] == '/') ? xdg + "/halvane" : realHome() + "/.local/share/halvane";
  }
  return withoutTrailingSlashes(r);
}

std::string Paths::home() {
  return root() + "/home";
}

// User folders are tried before the home folder under the root, so "~/Desktop/a" goes to the real
// desktop while "~/DesktopNotes/a" stays under home().
std::string Paths::resolve(const std::string& macPath) {
  if (macPath == "~")
    return home();
  if (macPath.rfind("~/", 0) == 0) {
    const std::string rest = macPath.substr(2);
    if (std::string user = userFolderPath(rest); !user.empty())
      return user;
    return home() + "/" + rest;
  }
  if (startsWithComponent(macPath, "/Library") || startsWithComponent(macPath, "/Applications")) {
    return root() + macPath;
  }
  // Code that has already put home() in front of a path must reach the same place as one that
  // wrote "~/". The bare home path has no rest to look up and is returned as it is.
  const std::string h = home();
  if (startsWithComponent(macPath, h) && macPath.size() > h.size()) {
    if (std::string user = userFolderPath(macPath.substr(h.size() + 1)); !user.empty()) {
      return user;
    }
  }
  return macPath;
}

// The variable wins, then Qt's location, then a folder of that name in the real home. Names other
// than the three known ones go straight to the last step.
std::string Paths::userFolder(const std::string& name) {
  if (const char* var = xdgVariableFor(name)) {
    const std::string fromEnv = env(var);
    if (!fromEnv.empty())
      return withoutTrailingSlashes(fromEnv);
    QStandardPaths::StandardLocation location = QStandardPaths::DesktopLocation;
    if (name == "Documents")
      location = QStandardPaths::DocumentsLocation;
    if (name == "Downloads")
      location = QStandardPaths::DownloadLocation;
    const QString path = QStandardPaths::writableLocation(location);
    if (!path.isEmpty())
      return withoutTrailingSlashes(path.toStdString());
  }
  return realHome() + "/" + name;
}

std::string Paths::bundlePath() {
  const std::string fromEnv = env("HALVANE_BUNDLE_PATH");
  if (!fromEnv.empty())
    return fromEnv;
  std::lock_guard lock(stateMutex());
  // The copy is made while the lock is held, so a concurrent setStandardBundlePath() cannot change
  // the string halfway.
  return standardBundlePath();
}

void Paths::setStandardBundlePath(const std::string& macPath) {
  std::lock_guard lock(stateMutex());
  standardBundlePath() = macPath;
}

std::string Paths::executableFor(const std::string& macPath) {
  std::string name = baseName(macPath);
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".app") == 0) {
    name.resize(name.size() - 4);
  }
  // These names would point at the folder itself or its parent, not at a program in it.
  if (name.empty() || name == "." || name == "..")
    return {};
  return binDir() + "/" + name;
}

std::string Paths::binDir() {
  const std::string fromEnv = env("HALVANE_BIN_DIR");
  if (!fromEnv.empty())
    return withoutTrailingSlashes(fromEnv);
  const std::string self = selfExecutable();
  const auto slash = self.rfind('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? "/" : self.substr(0, slash);
}

bool Paths::ensureDirectory(const std::string& path) {
  if (path.empty())
    return false;
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    // Searching from pos + 1 skips the leading slash. For "/a/b" the loop makes "/a", then find()
    // gives npos and the whole path is made last.
    pos = path.find('/', pos + 1);
    const std::string part = path.substr(0, pos);
    if (part.empty() || part.back() == '/')
      continue;
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
      return false;
  }
  struct stat st {};
  // EEXIST is also what mkdir() reports for a plain file of that name, so only this test proves
  // that the result is a folder.
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string Paths::programName() {
  {
    std::lock_guard lock(stateMutex());
    if (!programNameOverride().empty())
      return programNameOverride();
  }
  return baseName(selfExecutable());
}

void Paths::setProgramName(const std::string& name) {
  std::lock_guard lock(stateMutex());
  programNameOverride() = name;
}

}  // namespace platform
