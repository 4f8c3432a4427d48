/*
 * Pairs exit and enter reports around last_, the hovered row or -1, so each exit precedes the next
 * enter.
 */
#include "viewer/hostlist/HLVHover.h"

namespace viewer::hostlist {

std::vector<HoverEvent> HLVHoverTracker::moved(int row) {
  std::vector<HoverEvent> out;
  if (row == last_)
    return out;
  if (last_ != -1)
    out.push_back({HoverEvent::exit, last_});
  last_ = row;
  if (row != -1)
    out.push_back({HoverEvent::enter, row});
  return out;
}

std::vector<HoverEvent> HLVHoverTracker::left() {
  std::vector<HoverEvent> out;
  if (last_ != -1)
    out.push_back({HoverEvent::exit, last_});
  last_ = -1;
  return out;
}

std::vector<HoverEvent> HLVHoverTracker::menu(int row) {
  // Unlike moved(), a click on the row already hovered gives its exit, then its enter.
  auto out = left();
  if (row != -1) {
    out.push_back({HoverEvent::enter, row});
    last_ = row;
  }
  return out;
}

}  // namespace viewer::hostlist
