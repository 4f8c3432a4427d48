#pragma once
// The session window's images, our own resources under the names the controls use: a
// control keeps the name it shows as its "image" property (the sound state and the
// drawer's hover rules match on names), and the picture is looked up from it.
#include <QIcon>
#include <string>

class QAbstractButton;

namespace session {

// The picture named `name`; a null icon for a name we have no picture for.
QIcon sessionImage(const std::string& name);
// Shows `name` on the button and keeps the name as its "image" property.
void setButtonImage(QAbstractButton& button, const std::string& name);
// The name the button shows ("" when none).
std::string buttonImage(const QAbstractButton& button);

}  // namespace session
