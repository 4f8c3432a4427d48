#pragma once
// Small helpers the settings panes share: naming a control for people and for the
// accessibility bus.
#include <QString>
#include <QWidget>

namespace viewer::settings {

// objectName and accessibleName are the outlet's name; the description says it in words.
inline void nameControl(QWidget* w, const char* outlet, const QString& description = {}) {
  w->setObjectName(QString::fromLatin1(outlet));
  w->setAccessibleName(QString::fromLatin1(outlet));
  if (!description.isEmpty())
    w->setAccessibleDescription(description);
}

}  // namespace viewer::settings
