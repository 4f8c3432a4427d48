#pragma once
// The group windows as scenes of the "AddUsersToGroup" storyboard: the group name dialog
// is its initial controller; the delete confirmation, the move dialog and the group editor
// are found by their class names. The program registers them once at start.
namespace viewer::groups {

void registerGroupScenes();

}  // namespace viewer::groups
