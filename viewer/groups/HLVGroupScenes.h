#pragma once
// The group windows as scenes of the "AddUsersToGroup" storyboard: the group name dialog
// is its initial controller; the delete confirmation, the move dialog and the group editor
// are found by their class names. The program registers them once at start.
class QWidget;

namespace viewer::groups {

void registerGroupScenes();

// Shows a group window (or a sheet about a computer) as the application's modal window over
// owner's window; closing it ends the modal run and deletes it.
void showGroupWindow(QWidget* window, QWidget* owner);

}  // namespace viewer::groups
