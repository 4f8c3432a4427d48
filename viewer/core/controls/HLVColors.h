#pragma once
// The main program's palette. Each entry has a light and a dark variant and picks one at
// every read from platform::ui::Appearance, so a control repainted after the desktop switches
// appearance takes the matching colour; nothing is cached. Main thread.
#include <QColor>

namespace viewer::HLVColors {

QColor hlvBGColor();
QColor suiteGroupNameBgColor();
QColor suiteButtonColor();
QColor labelButtonColor();
QColor hlvDisabledOTPViewBgColor();
QColor hlvOTPViewBgColor();
QColor suiteTabTitleColor();
QColor suiteTopViewStartColor();
QColor hlvSecondaryButtonHoverColor();
QColor suiteComputerSelectedColor();
QColor hlvLabelColor();
QColor suiteConnectButtonBGColor();
QColor suiteButtonHovercolor();
QColor hostListMouseHoverColor();

// Whether the palette currently gives its dark variants.
bool isDarkAppearance();

// An entry as the given appearance draws it, whatever the desktop shows: for controls that
// keep one appearance (the top bar is dark in both, and its titles are chosen for that).
QColor inAppearance(bool dark, QColor (*entry)());

}  // namespace viewer::HLVColors
