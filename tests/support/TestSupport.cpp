/*
 * Gives tests temporary folders, environment variables that are put back, small file helpers and a
 * bounded wait. The environment classes save the old value when built and restore it when
 * destroyed, so nested objects for one variable must end in reverse order. The environment is
 * shared by the whole process.
 */
#include "tests/support/TestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace halvane::test {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "halvane-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so tmpl holds the real path afterwards.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

ScopedRoot::ScopedRoot() {
  if (const char* p = std::getenv("HALVANE_ROOT")) {
    // Copied now, because setenv may invalidate the pointer getenv returned.
    previous_ = p;
    hadPrevious_ = true;
  }
  setenv("HALVANE_ROOT", dir_.path().c_str(), 1);
}

ScopedRoot::~ScopedRoot() {
  // Runs before dir_ is destroyed, so the variable stops naming the folder before the folder goes.
  if (hadPrevious_) setenv("HALVANE_ROOT", previous_.c_str(), 1);
  else unsetenv("HALVANE_ROOT");
}

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
  if (const char* p = std::getenv(name_.c_str())) {
    previous_ = p;
    hadPrevious_ = true;
  }
  setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (hadPrevious_) setenv(name_.c_str(), previous_.c_str(), 1);
  else unsetenv(name_.c_str());
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string sourceDir() {
  const char* p = std::getenv("HALVANE_SOURCE_DIR");
  return p ? p : ".";
}

std::string buildDir() {
  const char* p = std::getenv("HALVANE_BUILD_DIR");
  return p ? p : ".";
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    // Checked only after done() has failed, so even a zero limit tests the condition once.
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace halvane::test
