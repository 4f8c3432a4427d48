#pragma once
// For the outlet tables of both programs: a window opened for a row, and the names a tool
// looks for that the window does not carry.
#include <QString>
#include <QWidget>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace halvane::test {

// An open window: what owns it (nothing where the program's own object does), and the
// widget whose controls are looked at.
struct Opened {
  std::unique_ptr<QWidget> owner;
  QWidget* window = nullptr;
};

template <class W, class... Args>
Opened openWindow(Args&&... args) {
  auto w = std::make_unique<W>(std::forward<Args>(args)...);
  QWidget* window = w.get();
  return {std::move(w), window};
}

// The outlets no control of the window carries as both its object and its accessible name.
inline std::vector<std::string> unnamed(const QWidget& window,
                                        const std::vector<const char*>& outlets) {
  std::vector<std::string> missing;
  for (const char* outlet : outlets) {
    const QString name = QString::fromLatin1(outlet);
    bool found = window.objectName() == name && window.accessibleName() == name;
    for (const QWidget* w : window.findChildren<QWidget*>(name))
      found = found || w->accessibleName() == name;
    if (!found)
      missing.emplace_back(outlet);
  }
  return missing;
}

}  // namespace halvane::test
