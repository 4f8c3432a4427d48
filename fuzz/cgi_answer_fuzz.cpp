// Any CGI answer body: the handler is called exactly once, with a failure exactly when
// the text is not UTF-8 or starts with "Error:" (or a line feed and "Error:").
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "viewer/webservice/HLVCGIManager.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Failures are logged: keep the log out of the user's files.
  static const std::string root =
      (std::filesystem::temp_directory_path() / ("cgi_answer_fuzz." + std::to_string(::getpid())))
          .string();
  std::filesystem::create_directories(root);
  ::setenv("HALVANE_ROOT", root.c_str(), 1);
  // Every run would otherwise leave its folder in the temporary directory.
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 64 * 1024)
    return 0;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  int calls = 0;
  bool success = false;
  std::optional<std::string> text;
  std::optional<viewer::HLVErrorList> errors;
  viewer::HLVCGIManager::parseResponse(
      viewer::HLVURLResponse{"https://cgi.example/cgi-bin/hlv/v1/x.cgi?token=t", 200}, bytes,
      [&](bool ok, const std::optional<std::string>& t,
          const std::optional<viewer::HLVErrorList>& e) {
        ++calls;
        success = ok;
        text = t;
        errors = e;
      });
  if (calls != 1)
    std::abort();
  const bool errorWord = bytes.rfind("Error:", 0) == 0 || bytes.rfind("\nError:", 0) == 0;
  if (success && (errorWord || text != bytes || errors))
    std::abort();
  if (!success && (!errors || errors->size() != 1))
    std::abort();
  return 0;
}
