/*
 * Stores one outlet name as both object and accessible name; an empty description leaves the
 * widget's existing one alone.
 */
#include "platform/ui/Outlets.h"

#include <QWidget>

namespace platform::ui {

void nameOutlet(QWidget* widget, const QString& outlet, const QString& description) {
  widget->setObjectName(outlet);
  widget->setAccessibleName(outlet);
  if (!description.isEmpty())
    widget->setAccessibleDescription(description);
}

}  // namespace platform::ui
