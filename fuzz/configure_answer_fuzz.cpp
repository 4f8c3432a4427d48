// Any answer to the registration of this computer: judged without a crash, and only a
// host token that was really in the answer counts as registered.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "viewer/settings/HLVUnattendedLoginConfigureAnswer.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Decoding failures are logged: keep the log out of the user's files.
  static const std::string root = (std::filesystem::temp_directory_path() /
                                   ("configure_answer_fuzz." + std::to_string(::getpid())))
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
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const viewer::HLVConfigureAnswer answer = viewer::judgeConfigureAnswerText(body);
  if (answer.kind == viewer::HLVConfigureAnswer::Kind::registered) {
    const auto& token = answer.response.access_token;
    if (!token || token->empty() || token->size() > size)
      std::abort();
  } else if (answer.response.access_token) {
    std::abort();  // nothing of a refused or unusable answer is used
  }
  return 0;
}
