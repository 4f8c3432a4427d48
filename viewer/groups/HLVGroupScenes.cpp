/*
 * Makes the group windows known to the storyboard and puts one on screen. Registration stores a
 * factory for each scene, so a controller is built when a factory is called, not at start. The
 * name dialog is registered twice, as the initial controller and under its name, so both ways lead
 * to it.
 */
#include "viewer/groups/HLVGroupScenes.h"

#include <QWidget>

#include <memory>

#include "viewer/core/controls/HLVStoryboards.h"
#include "viewer/groups/HLVAssignGroupViewController.h"
#include "viewer/groups/HLVCreateGroupViewController.h"
#include "viewer/groups/HLVGroupDialogs.h"

namespace viewer::groups {

void registerGroupScenes() {
  auto& board = HLVStoryboards::addusersBoardSB();
  board.registerInitialController([] { return std::make_unique<HLVAddGroupViewController>(); });
  board.registerScene("HLVAddGroupViewController",
                      [] { return std::make_unique<HLVAddGroupViewController>(); });
  board.registerScene("HLVDeleteGroupViewController",
                      [] { return std::make_unique<HLVDeleteGroupViewController>(); });
  board.registerScene("HLVAssignGroupViewController",
                      [] { return std::make_unique<HLVAssignGroupViewController>(); });
  board.registerScene("HLVCreateGroupViewController",
                      [] { return std::make_unique<HLVCreateGroupViewController>(); });
}

void showGroupWindow(QWidget* window, QWidget* owner) {
  if (!window)
    return;
  // Setting a parent without flags would turn the window into a child widget inside the owner.
  // Passing its flags with Qt::Window keeps it a window of its own.
  window->setParent(owner ? owner->window() : nullptr, window->windowFlags() | Qt::Window);
  // The window must come from new, as closing it deletes it.
  window->setAttribute(Qt::WA_DeleteOnClose);
  // Set before show(), because Qt does not apply a change of modality to a window already visible.
  window->setWindowModality(Qt::ApplicationModal);
  window->show();
}

}  // namespace viewer::groups
