/*
 * Turns a launch and the session's values into what a helper start needs: a program path, an
 * argument list and the text for standard input. The argument table is filled first with plain
 * values, then the secrets are taken out of it by place, so the two steps must agree on the
 * numbering. Web-launched sessions swap the account's credentials for fixed words parsed once from
 * a build setting. Apart from that, two checks look at the system itself: one reads an
 * executable's mode bits, the other walks /proc to count the user's processes by name.
 */
#include "session/features/filetransfer/HLVHelperLaunch.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <fstream>
#include <iterator>

#include "platform/system/Paths.h"

#ifndef HALVANE_HELPER_WEB_WORDS
#error "HALVANE_HELPER_WEB_WORDS comes from the build settings (filetransfer/sources.cmake)"
#endif

namespace session::filetransfer {

namespace {

constexpr const char* kHex = "0123456789ABCDEF";

bool oneTime(const LaunchInputs& in) {
  return in.sessionType == "1";
}
// A one-time session stays in the ordinary column even when it came from the web, so it keeps the
// account password and the installed helper path.
bool webColumn(const LaunchInputs& in) {
  return in.fromWeb && !oneTime(in);
}

std::string appendEscaped(const std::string& text, bool (*keep)(unsigned char)) {
  std::string out;
  out.reserve(text.size());
  // The loop variable is unsigned because a signed byte from 0x80 up would give a negative index
  // into kHex after the shift.
  for (unsigned char c : text) {
    if (keep(c)) {
      out += static_cast<char>(c);
    } else {
      // High half first, then the low half: '/' is 0x2F and becomes "%2F".
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

// Written out as ASCII ranges so that the locale cannot let further bytes through unescaped.
bool alnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The words of every launch in the order of Launch, "user:word" pairs joined by ",".
std::vector<std::pair<std::string, std::string>> parsedWebWords() {
  std::vector<std::pair<std::string, std::string>> words;
  const std::string all = HALVANE_HELPER_WEB_WORDS;
  std::size_t start = 0;
  // "<=" lets an empty piece after a trailing comma still count as a pair. For "a:b,c:d" (7
  // characters) start goes 0, 4, 8 and the loop ends.
  while (start <= all.size()) {
    std::size_t end = all.find(',', start);
    if (end == std::string::npos)
      end = all.size();
    const std::string pair = all.substr(start, end - start);
    // The first colon splits the pair, so a word may hold further colons. Without a colon the
    // whole piece is the user and the word is empty.
    const auto colon = pair.find(':');
    words.emplace_back(pair.substr(0, colon),
                       colon == std::string::npos ? std::string() : pair.substr(colon + 1));
    start = end + 1;
  }
  return words;
}

}  // namespace

std::string urlEncoded(const std::string& text) {
  return appendEscaped(text, [](unsigned char c) {
    return alnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
  });
}

std::string percentEscaped(const std::string& text) {
  return appendEscaped(text, [](unsigned char c) {
    if (c <= 0x20 || c >= 0x7F)
      return false;
    // '%' is in the set, so text that is already escaped gets escaped again: "%20" becomes
    // "%2520".
    return std::string_view("\"#%<>[\\]^`{|}").find(static_cast<char>(c)) ==
           std::string_view::npos;
  });
}

// The enumerator's value is the index into the parsed words, so reordering Launch means reordering
// the build setting too. A launch beyond the list gets two empty strings.
std::pair<std::string, std::string> webWords(Launch launch) {
  static const auto words = parsedWebWords();
  const auto index = static_cast<std::size_t>(launch);
  return index < words.size() ? words[index] : std::pair<std::string, std::string>{};
}

bool isSecondHelper(Launch launch) {
  return launch == Launch::MultiDragHostToViewer || launch == Launch::MultiDragViewerToHost ||
         launch == Launch::MultiPasteHostToViewer;
}

std::string helperName(Launch launch) {
  return isSecondHelper(launch) ? "Pendraxil.app" : "Morvenal.app";
}

std::string helperPath(Launch launch, const LaunchInputs& in) {
  const std::string name = helperName(launch);
  if (webColumn(in))
    return platform::Paths::home() + "/Library/HLVWebLauncher/" + name;
  if (in.isOrdane)
    return "/Library/Application Support/HLVViewForMac/" + name;
  return "/Applications/HalvaneSuite/Resources/" + name;
}

std::vector<std::string> plainArguments(Launch launch, const LaunchInputs& in,
                                        const LaunchRequest& request) {
  const bool web = webColumn(in);
  const bool once = oneTime(in);
  const auto [webUser, webWord] = webWords(launch);
  // The web word goes in as it stands; the account password is URL-encoded.
  const std::string password = web ? webWord : urlEncoded(in.password);
  const std::string hostName = percentEscaped(in.hostName);
  const std::string port = std::to_string(in.port);

  // The toolbar action has its own table of 18 places. It passes bestProxy unchanged, without the
  // fallback to the default proxy used further down.
  if (launch == Launch::FileTransferAction) {
    const char* mode = once ? "1" : "2";
    return {web ? webUser : in.userName,
            password,
            std::to_string(in.connectionType),
            "-1",
            once ? in.userName : hostName,
            in.bestProxy,
            urlEncoded(in.hostKey),
            in.ipAddress,
            port,
            mode,
            once ? in.userName : in.proxyTopic,
            in.viewerToken,
            in.connectionBroker,
            mode,
            in.ownerTopicId,
            in.hostMachineId,
            in.osOfHost,
            in.versionOfHost};
  }

  const bool second = isSecondHelper(launch);
  std::int32_t type = in.connectionType;
  // The second helper gets connection type 100 as 102; other types pass unchanged.
  if (second && type == 100)
    type = 102;
  const std::string proxy =
      in.bestProxy.empty() || in.bestProxy == "NULL" ? in.defaultProxy : in.bestProxy;
  std::string argument5 = hostName;
  if (once && !web)
    argument5 = in.isOrdane ? in.proxyTopic : in.userName;
  std::string fileList = request.fileList;
  // Here the request's own file list is dropped in favour of a fixed word.
  if (launch == Launch::DragHostToViewer && in.isOrdane)
    fileList = "xyzDesktop";
  // The secrets must stand at places 2, 7 and 12, as in the action's table, because helperCommand
  // finds them by number.
  std::vector<std::string> args = {web ? webUser : in.proxyTopic,
                                   password,
                                   std::to_string(type),
                                   "-1",
                                   argument5,
                                   proxy,
                                   urlEncoded(in.hostKey),
                                   in.ipAddress,
                                   port,
                                   "1",
                                   in.proxyTopic,
                                   in.viewerToken,
                                   in.connectionBroker,
                                   "1",
                                   fileList,
                                   request.argument16,
                                   in.ownerTopicId};
  // Three more places for the second helper, 20 in all instead of 17.
  if (second) {
    args.push_back(std::to_string(in.dragCounter));
    args.push_back(std::to_string(request.copyPaste));
    args.push_back(in.versionOfHost);
  }
  return args;
}

std::optional<HelperCommand> helperCommand(Launch launch, const LaunchInputs& in,
                                           const LaunchRequest& request) {
  HelperCommand command;
  command.program = helperPath(launch, in);
  command.args = plainArguments(launch, in, request);
  // Places (1-based) of the secrets: the password or web word, the host key, the viewer
  // token, and for a web launch the user word too.
  std::vector<std::size_t> places = {2, 7, 12};
  // The user word stands at place 1, so its line must come first for the order of lines to match
  // the order of the "-" signs.
  if (webColumn(in))
    places.insert(places.begin(), 1);
  for (std::size_t place : places) {
    std::string& value = command.args[place - 1];
    // A break in the password or host key is already encoded as %0A or %0D; this catches one in
    // the viewer token or the web words, which are not encoded.
    if (value.find_first_of("\r\n") != std::string::npos)
      return std::nullopt;
    // An empty secret still writes an empty line, which keeps the later lines matched to their
    // places.
    command.stdinData += value + "\n";
    value = "-";
  }
  return command;
}

bool isSafeExecutable(const std::string& path) {
  struct stat st;
  // stat follows symbolic links, so the mode bits judged are those of the target.
  if (path.empty() || ::stat(path.c_str(), &st) != 0)
    return false;
  return S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR) != 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

unsigned countRunning(const std::string& name) {
  if (name.empty())
    return 0;
  const uid_t uid = ::getuid();
  DIR* dir = ::opendir("/proc");
  if (!dir)
    return 0;
  unsigned count = 0;
  while (dirent* entry = ::readdir(dir)) {
    const std::string pid = entry->d_name;
    if (pid.empty() || !std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    const std::string procDir = "/proc/" + pid;
    struct stat st;
    // A process that ended after the folder was listed fails stat and is skipped.
    if (::stat(procDir.c_str(), &st) != 0 || st.st_uid != uid)
      continue;
    std::string stat;
    {
      std::ifstream in(procDir + "/stat");
      stat.assign(std::istreambuf_iterator<char>(in), {});
    }
    // The command name stands in parentheses and may itself hold ')', so the last one is searched;
    // the state letter follows one blank later. 'Z' is a process that has ended but was not yet
    // reaped, and it does not count.
    const auto close = stat.rfind(')');
    if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z')
      continue;
    std::string exe(4096, '\0');
    const ssize_t n = ::readlink((procDir + "/exe").c_str(), exe.data(), exe.size() - 1);
    bool match = false;
    if (n > 0) {
      exe.resize(static_cast<std::size_t>(n));
      // Linux adds this suffix to the link once the running file was removed or replaced; without
      // cutting it, such a process would be missed.
      const std::string deleted = " (deleted)";
      if (exe.size() > deleted.size() &&
          exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
        exe.resize(exe.size() - deleted.size());
      match = exe.substr(exe.rfind('/') + 1) == name;
    }
    // The kernel cuts the command name to 15 characters, so a longer name could not match here.
    // For a script the exe link names the interpreter, which is why this second look is needed.
    if (!match && name.size() <= 15) {
      std::ifstream in(procDir + "/comm");
      std::string comm;
      std::getline(in, comm);
      match = comm == name;
    }
    if (match)
      ++count;
  }
  ::closedir(dir);
  return count;
}

}  // namespace session::filetransfer
