#pragma once
// Where the paths that the stored files and texts name live on this machine:
// "/Library/...", "/Applications/..." and "~/Library/..." resolve under one root
// ($HALVANE_ROOT, default $XDG_DATA_HOME/halvane), keeping the rest of the path. Tests
// point the root at a temporary folder.
#include <string>

namespace platform {

class Paths {
 public:
  // The root folder (no trailing slash).
  static std::string root();
  // The user's home folder as the system sees it: "<root>/home". Code that formats
  // "%@/Library/..." with the home folder passes this.
  static std::string home();
  // Maps such a path to a local one: "/Library/X" -> "<root>/Library/X",
  // "/Applications/X" -> "<root>/Applications/X", "~/X" and "<home>/X" -> "<root>/home/X".
  // Other absolute paths are returned unchanged.
  static std::string resolve(const std::string& macPath);
  // XDG user folders: "Desktop", "Documents", "Downloads".
  static std::string userFolder(const std::string& name);

  // The installation path ("…/HalvaneView.app") of the running program, for the code
  // that tests where it was installed: $HALVANE_BUNDLE_PATH when set, else the standard
  // installation path of the program (set once at start by setStandardBundlePath).
  static std::string bundlePath();
  static void setStandardBundlePath(const std::string& macPath);

  // An outside program named by an installation or executable path ("…/HalvaneView.app",
  // "Morvenal.app", "Pendraxil") resolves to the executable of that base name (".app"
  // removed) in $HALVANE_BIN_DIR, default the folder of the running program.
  static std::string executableFor(const std::string& macPath);
  static std::string binDir();

  // Creates the folder and its missing parents with 0700. Never changes the mode of a
  // folder that exists.
  static bool ensureDirectory(const std::string& path);

  // The running program's name: the one set by setProgramName, else the base name of the
  // running executable. Names the standard user-defaults suite.
  static std::string programName();
  static void setProgramName(const std::string& name);
};

}  // namespace platform
