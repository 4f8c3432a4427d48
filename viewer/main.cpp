// HalvaneViewer: the account, the host list and the launch of sessions.
#include "viewer/app/HLVApplicationMain.h"
#include "viewer/shell/AppDelegate.h"

int main(int argc, char** argv) {
  return viewer::HLVApplicationMain(argc, argv, viewer::makeShellDelegate());
}
