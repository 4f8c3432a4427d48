#include "session/features/toolbar/HLVToolBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

#include "platform/notify/LocalCenter.h"
#include "session/engine/state/HLVSessionReports.h"

namespace session {

namespace {
void name(QWidget* w, const char* outlet, const char* description) {
  w->setObjectName(QString::fromUtf8(outlet));
  w->setAccessibleName(QString::fromUtf8(outlet));
  w->setAccessibleDescription(QString::fromUtf8(description));
}
}  // namespace

HLVToolBar::HLVToolBar(std::function<void()> ctlAltDel, QWidget* parent)
    : QWidget(parent), ctlAltDel_(std::move(ctlAltDel)) {
  setObjectName(QStringLiteral("HLVToolBar"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(6, 2, 6, 2);
  titleField_ = new QLabel(this);
  name(titleField_, "titleField", "The computer this session shows");
  ctlAltDelButton_ = new QToolButton(this);
  name(ctlAltDelButton_, "ctlAltDelButton", "Send Ctrl+Alt+Del or Force Quit to the host");
  ctlAltDelButton_->setText(QStringLiteral("Ctrl+Alt+Del"));
  soundButton_ = new QToolButton(this);
  name(soundButton_, "soundButton", "Switch the host's sound on or off");
  soundButton_->setProperty("image", QString::fromUtf8(kSoundDisabledImage));
  soundButton_->setText(QStringLiteral("Sound"));
  soundButton_->hide();
  layout->addWidget(titleField_, 1);
  layout->addWidget(soundButton_);
  layout->addWidget(ctlAltDelButton_);
  connect(ctlAltDelButton_, &QToolButton::clicked, this, [this] { ctlAltDelAction(); });
  connect(soundButton_, &QToolButton::clicked, this, [this] { soundButtonAction(); });
}

void HLVToolBar::setToolTipForCtlAltDel(const std::string& osOfHost) {
  const QString tip =
      osOfHost == "1" ? QStringLiteral("Ctrl+Alt+Del") : QStringLiteral("Force Quit");
  ctlAltDelButton_->setToolTip(tip);
  ctlAltDelButton_->setText(tip);
}

void HLVToolBar::hideForceQuitButton() {
  ctlAltDelButton_->hide();
}

void HLVToolBar::setTitleString(const std::string& title) {
  titleField_->setText(QString::fromStdString(title));
}

void HLVToolBar::setSoundButtonToolTip(bool enabled) {
  soundButton_->setToolTip(enabled ? QStringLiteral("Disable Sound")
                                   : QStringLiteral("Enable Sound"));
}

void HLVToolBar::changeSoundButtonImage(bool enabled) {
  soundButton_->setProperty("image",
                            QString::fromUtf8(enabled ? kSoundEnabledImage : kSoundDisabledImage));
  setSoundButtonToolTip(enabled);
}

void HLVToolBar::enableSoundButton(bool enabled) {
  soundButton_->setEnabled(enabled);
}

void HLVToolBar::hideSoundButton(bool hidden) {
  soundButton_->setHidden(hidden);
}

void HLVToolBar::ctlAltDelAction() {
  if (ctlAltDel_)
    ctlAltDel_();
}

void HLVToolBar::setSoundAction(std::function<void(const std::string& image)> action) {
  soundAction_ = std::move(action);
}

void HLVToolBar::soundButtonAction() {
  if (soundAction_)
    soundAction_(soundButtonImage());
  // The image is read again: the state the press leaves is the other one.
  const bool on = soundButtonImage() == kSoundDisabledImage;
  changeSoundButtonImage(on);
  auto info = platform::store::PropertyList::dict();
  info.set("soundButtonStatus", on);
  platform::notify::LocalCenter::shared().post(names::kChangedToolbarState, {}, std::move(info));
}

std::string HLVToolBar::soundButtonImage() const {
  return soundButton_->property("image").toString().toStdString();
}

}  // namespace session
