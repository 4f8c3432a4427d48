// Test helper: stores a completed sign-in or forgets the account password the way the
// sign-in does, with the real Secret Service, under HALVANE_ROOT.
//
//   halvane-signin-store-tool store <user name> <password>
//   halvane-signin-store-tool forget <user name>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>

#include "viewer/core/HLVLogger.h"
#include "viewer/core/HLVUserPrefManager.h"
#include "viewer/signin/HLVSignInStore.h"

int main(int argc, char** argv) {
  using namespace viewer;
  const std::string command = argc > 1 ? argv[1] : "";
  std::filesystem::create_directories(
      std::filesystem::path(HLVUserPrefManager::shared().userPrefPlist()).parent_path());
  if (command == "store" && argc == 4) {
    HLVLoginResponse answer;
    answer.access_token = "tok";
    answer.userType = "User";
    signin::updateUserPreference(argv[2], std::string(argv[3]), answer);
  } else if (command == "forget" && argc == 3) {
    signin::HLVAccountPassword::forget(std::string(argv[2]));
    signin::HLVAccountPassword::finishPending(std::chrono::seconds(30));
  } else {
    std::cerr << "usage: halvane-signin-store-tool store <user> <password> | forget <user>\n";
    return 2;
  }
  HLVLogger::shared().flush();
  return 0;
}
