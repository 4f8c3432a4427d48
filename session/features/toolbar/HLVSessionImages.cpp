/*
 * Turns picture names into icons from the built-in resources and keeps the name on the button
 * itself, so code can read back which state a button shows.
 */
#include "session/features/toolbar/HLVSessionImages.h"

#include <QAbstractButton>
#include <QFile>

// Outside the namespace: the resource's initialiser is a global function.
static void initSessionImages() {
  Q_INIT_RESOURCE(HLVSessionImages);
}

namespace session {

QIcon sessionImage(const std::string& name) {
  // The static runs the initialiser once, before the first lookup; a resource linked from a static
  // library would otherwise not be registered.
  static const bool loaded = (initSessionImages(), true);
  (void)loaded;
  const QString path =
      QStringLiteral(":/session/images/") + QString::fromStdString(name) + QStringLiteral(".png");
  // Checked first because QIcon is not null for a path that does not exist.
  if (name.empty() || !QFile::exists(path))
    return {};
  return QIcon(path);
}

void setButtonImage(QAbstractButton& button, const std::string& name) {
  button.setProperty("image", QString::fromStdString(name));
  button.setIcon(sessionImage(name));
}

std::string buttonImage(const QAbstractButton& button) {
  return button.property("image").toString().toStdString();
}

}  // namespace session
