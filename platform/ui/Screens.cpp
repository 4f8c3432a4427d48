/*
 * Reports the desktop's screens from Qt, flipped to y-up coordinates, unless a test has set a
 * list, which is then returned as it is. The mutex guards only that test list.
 */
#include "platform/ui/Screens.h"

#include <QGuiApplication>
#include <QScreen>
#include <mutex>

namespace platform::ui {

namespace {
std::mutex gScreensMutex;
std::optional<std::vector<ScreenInfo>> gTestScreens;

// Qt's y-down rectangle in the y-up form, against the main screen's bottom edge.
ScreenRect yUp(const QRect& r, double mainBottom) {
  // With the main screen's bottom at 1080, a rectangle at y 0 with height 40 gets y 1040, its
  // lower edge.
  return {double(r.x()), mainBottom - (double(r.y()) + r.height()), double(r.width()),
          double(r.height())};
}
}  // namespace

std::vector<ScreenInfo> Screens::screens() {
  {
    std::lock_guard lock(gScreensMutex);
    if (gTestScreens)
      return *gTestScreens;
  }
  std::vector<ScreenInfo> out;
  // Qt has no screens to ask about without a GUI application.
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    return out;
  QScreen* primary = QGuiApplication::primaryScreen();
  if (!primary)
    return out;
  const QRect main = primary->geometry();
  const double bottom = double(main.y()) + main.height();
  auto add = [&](QScreen* s) {
    out.push_back({yUp(s->geometry(), bottom), yUp(s->availableGeometry(), bottom)});
  };
  // Goes first because mainScreen() takes the front entry; the loop then skips it.
  add(primary);
  for (QScreen* s : QGuiApplication::screens()) {
    if (s != primary)
      add(s);
  }
  return out;
}

std::optional<ScreenInfo> Screens::mainScreen() {
  auto all = screens();
  if (all.empty())
    return std::nullopt;
  return all.front();
}

void Screens::setScreensForTests(std::optional<std::vector<ScreenInfo>> screens) {
  std::lock_guard lock(gScreensMutex);
  gTestScreens = std::move(screens);
}

}  // namespace platform::ui
