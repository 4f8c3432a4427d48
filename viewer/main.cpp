// HalvaneViewer: the account, the host list and the launch of sessions.
#include "platform/http/Client.h"
#include "viewer/app/HLVApplicationMain.h"
#include "viewer/shell/AppDelegate.h"
#include "viewer/signin/HLVLoginViewController.h"

int main(int argc, char** argv) {
  // The sign-in library sits above the shell, so the shell cannot name its scenes itself.
  viewer::HLVLoginViewController::registerScenes();
  const int status = viewer::HLVApplicationMain(argc, argv, viewer::makeShellDelegate());
  // The web client's worker ends before the program's libraries are torn down at exit.
  platform::http::Client::setShared(nullptr);
  return status;
}
