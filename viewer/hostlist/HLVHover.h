#pragma once
// The row under the pointer as a small state machine: which row was last reported, and the
// exit and entry reports each pointer event causes. The outline feeds it; tests drive it.
#include <vector>

namespace viewer::hostlist {

struct HoverEvent {
  enum Kind { enter, exit } kind;
  int row;
  bool operator==(const HoverEvent&) const = default;
};

class HLVHoverTracker {
 public:
  int lastTrackedRow() const { return last_; }
  // The pointer moved onto row (-1: no row).
  std::vector<HoverEvent> moved(int row);
  // The pointer left the outline, the outline scrolled, or a context menu closed.
  std::vector<HoverEvent> left();
  // A secondary click on row (-1: empty space): the row takes the hover while its menu is
  // open.
  std::vector<HoverEvent> menu(int row);
  // The rows were rebuilt: forget the row without reporting, the old index means nothing.
  void reset() { last_ = -1; }

 private:
  int last_ = -1;
};

}  // namespace viewer::hostlist
