#pragma once
// Putting a child pane or a subview into a container, pinned to its edges. Both hop to the
// main queue even when called there, so the view is in place only after the queue has
// run: one turn for addSubView, two for addChildVC.
#include <QWidget>

namespace viewer {

// Makes viewcontroller a child of controller, then pins it into containerView with no
// padding.
void addChildVC(QWidget* controller, QWidget* viewcontroller, QWidget* containerView);

// Adds view to receiver and keeps it pinned to receiver's edges: left and right inset by
// horizontalPadding, top and bottom by verticalPadding. Negative paddings let the view
// stick out.
void addSubView(QWidget* receiver, QWidget* view, double horizontalPadding, double verticalPadding);

}  // namespace viewer
