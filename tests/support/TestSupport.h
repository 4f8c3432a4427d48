#pragma once
// Helpers shared by the tests.
#include <chrono>
#include <functional>
#include <string>

namespace halvane::test {

// A fresh temporary folder, removed with everything in it when the object dies.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Points HALVANE_ROOT at a fresh temporary folder for the object's life and restores
// the previous value afterwards.
class ScopedRoot {
 public:
  ScopedRoot();
  ~ScopedRoot();
  const std::string& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::string previous_;
  bool hadPrevious_ = false;
};

// Sets an environment variable for the object's life.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value);
  ~ScopedEnv();

 private:
  std::string name_;
  std::string previous_;
  bool hadPrevious_ = false;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);
// The project's source folder (HALVANE_SOURCE_DIR, set by CTest).
std::string sourceDir();
std::string buildDir();
// Waits for real, for a peer or another thread (never for a rule under test), until
// done() holds; false once the limit has passed. The limit only ends a wait for what never
// comes, so a loaded machine makes a passing test slower, never red.
bool waitFor(const std::function<bool()>& done,
             std::chrono::milliseconds limit = std::chrono::seconds(60));

// Debian's interpreter, which has python3-websockets and python3-dbus.
inline const char* kPython = "/usr/bin/python3";

}  // namespace halvane::test
