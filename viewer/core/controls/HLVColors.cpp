#include "viewer/core/controls/HLVColors.h"

#include <QGuiApplication>
#include <QPalette>

#include <optional>

#include "platform/ui/Appearance.h"

namespace viewer::HLVColors {
namespace {

// Set only while inAppearance() reads an entry.
std::optional<bool> pinned;

QColor pick(QColor light, QColor dark) {
  return isDarkAppearance() ? dark : light;
}

}  // namespace

bool isDarkAppearance() {
  if (pinned)
    return *pinned;
  return platform::ui::Appearance::isDark();
}

QColor inAppearance(bool dark, QColor (*entry)()) {
  const std::optional<bool> outer = pinned;
  pinned = dark;
  const QColor colour = entry();
  pinned = outer;
  return colour;
}

QColor hlvBGColor() {
  return pick(QColor(255, 255, 255), QColor(42, 39, 41));
}
QColor suiteGroupNameBgColor() {
  return isDarkAppearance() ? QColor(50, 50, 50) : hlvBGColor();
}
QColor suiteButtonColor() {
  // White titles stand on the fill: the light blue is as dark as a readable title needs,
  // a step below its hover so that the pointer still lightens it.
  return pick(QColor(18, 111, 147), QColor(21, 94, 209));
}
QColor labelButtonColor() {
  // Link titles stand on the window's background: the dark variant is a lighter blue, as
  // the fill blue is too dark to read on the dark background.
  return pick(QColor(0, 113, 188), QColor(88, 166, 255));
}
QColor hlvDisabledOTPViewBgColor() {
  return pick(QColor(248, 248, 248), QColor(30, 30, 30));
}
QColor hlvOTPViewBgColor() {
  return pick(QColor(249, 245, 217), QColor(30, 30, 30));
}
QColor suiteTabTitleColor() {
  return pick(QColor(220, 230, 240), QColor(245, 245, 245));
}
QColor suiteTopViewStartColor() {
  return pick(QColor(0, 113, 188), QColor(30, 30, 30));
}
QColor hlvSecondaryButtonHoverColor() {
  return pick(QColor(226, 226, 226), QColor(220, 220, 220));
}
QColor suiteComputerSelectedColor() {
  return pick(QColor(197, 234, 248), QColor(30, 30, 30));
}
QColor hlvLabelColor() {
  if (isDarkAppearance()) {
    return QColor(223, 223, 223);
  }
  // The desktop's own text colour, which follows its theme by itself.
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
    return QColor(Qt::black);
  }
  return QGuiApplication::palette().color(QPalette::Text);
}
QColor suiteConnectButtonBGColor() {
  return pick(QColor(230, 244, 250), QColor(148, 148, 148));
}
QColor suiteButtonHovercolor() {
  return pick(QColor(23, 126, 165), QColor(21, 94, 209));
}
QColor hostListMouseHoverColor() {
  QColor light(40, 170, 219);
  light.setAlphaF(0.2f);
  return pick(light, QColor(30, 30, 30));
}

}  // namespace viewer::HLVColors
