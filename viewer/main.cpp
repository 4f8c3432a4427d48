// HalvaneViewer: the account, the host list and the launch of sessions.
#include "viewer/app/HLVApplicationMain.h"
#include "viewer/shell/AppDelegate.h"
#include "viewer/signin/HLVLoginViewController.h"

int main(int argc, char** argv) {
  // The sign-in library sits above the shell, so the shell cannot name its scenes itself.
  viewer::HLVLoginViewController::registerScenes();
  return viewer::HLVApplicationMain(argc, argv, viewer::makeShellDelegate());
}
