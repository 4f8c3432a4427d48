#pragma once
// The one de-duplication of the main program's lists. It needs no Qt, so the non-GUI
// libraries (sign-in, instant-access texts) use it as the panes do.
#include <vector>

namespace viewer {

// The list without repeats, keeping the first of each in its place. Each element is
// compared with every one kept so far: only equality is needed, no hash.
template <typename T, typename Equal>
std::vector<T> removeDuplicates(const std::vector<T>& list, Equal equal) {
  std::vector<T> result;
  for (const T& element : list) {
    bool seen = false;
    for (const T& kept : result) {
      if (equal(kept, element)) {
        seen = true;
        break;
      }
    }
    if (!seen) {
      result.push_back(element);
    }
  }
  return result;
}
template <typename T>
std::vector<T> removeDuplicates(const std::vector<T>& list) {
  return removeDuplicates(list, [](const T& a, const T& b) { return a == b; });
}

}  // namespace viewer
