#include "session/features/toolbar/HLVToolBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <algorithm>

#include "platform/notify/LocalCenter.h"
#include "platform/ui/Outlets.h"
#include "platform/ui/OutsideText.h"
#include "session/engine/state/HLVSessionReports.h"
#include "session/features/toolbar/HLVSessionImages.h"

namespace session {

using platform::ui::named;

namespace {

// Widgets live on the main thread only, so the list needs no lock. It is never destroyed:
// toolbars owned by other long-lived objects (the monitor windows) can go away during exit
// after a function-local static list would already have been torn down.
std::vector<HLVToolBar*>& registry() {
  static auto* toolBars = new std::vector<HLVToolBar*>;
  return *toolBars;
}
}  // namespace

HLVToolBar::HLVToolBar(std::function<void()> ctlAltDel, QWidget* parent)
    : QWidget(parent), ctlAltDel_(std::move(ctlAltDel)) {
  named(this, "windowToolBar", "The session's tool bar");
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(6, 2, 6, 2);
  titleField_ = new QLabel(this);
  named(titleField_, "toolBarTitle", "The computer this session shows");
  quickSwitchButton_ = new QToolButton(this);
  named(quickSwitchButton_, "quickSwitchButton", "Show the next monitor of the host");
  quickSwitchButton_->setToolTip(QStringLiteral("Switch Monitor"));
  setButtonImage(*quickSwitchButton_, kQuickSwitchImage);
  quickSwitchButton_->hide();
  ctlAltDelButton_ = new QToolButton(this);
  named(ctlAltDelButton_, "ctlAltDelButton", "Send Ctrl+Alt+Del or Force Quit to the host");
  ctlAltDelButton_->setText(QStringLiteral("Ctrl+Alt+Del"));
  soundButton_ = new QToolButton(this);
  named(soundButton_, "soundButton", "Enable Sound");
  soundButton_->setText(QStringLiteral("Sound"));
  setButtonImage(*soundButton_, kSoundDisabledImage);
  soundButton_->setToolTip(QStringLiteral("Enable Sound"));
  soundButton_->hide();
  // The sound button stays second from the right: the engine removes the sound item as the
  // toolbar's last switchable one, and outside tools find it there.
  layout->addWidget(titleField_, 1);
  layout->addWidget(quickSwitchButton_);
  layout->addWidget(soundButton_);
  layout->addWidget(ctlAltDelButton_);
  connect(ctlAltDelButton_, &QToolButton::clicked, this, [this] { ctlAltDelAction(); });
  connect(quickSwitchButton_, &QToolButton::clicked, this, [this] { quickSwitchButtonAction(); });
  connect(soundButton_, &QToolButton::clicked, this, [this] { soundButtonAction(); });
  registry().push_back(this);
}

HLVToolBar::~HLVToolBar() {
  auto& list = registry();
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

std::vector<HLVToolBar*> HLVToolBar::liveToolBars() {
  return registry();
}

void HLVToolBar::changeSoundButtonImageEverywhere(bool enabled) {
  for (HLVToolBar* bar : liveToolBars())
    bar->changeSoundButtonImage(enabled);
}

void HLVToolBar::setToolTipForCtlAltDel(const std::string& osOfHost) {
  const QString tip =
      osOfHost == "1" ? QStringLiteral("Ctrl+Alt+Del") : QStringLiteral("Force Quit");
  ctlAltDelButton_->setToolTip(tip);
  ctlAltDelButton_->setText(tip);
  ctlAltDelButton_->setAccessibleDescription(tip);
}

void HLVToolBar::hideForceQuitButton() {
  ctlAltDelButton_->hide();
}

void HLVToolBar::setTitleString(const std::string& title) {
  // The host's name and its monitors' names: the host's own text, shown as written.
  platform::ui::setPlainText(titleField_, QString::fromStdString(title));
  titleField_->setAccessibleDescription(titleField_->text());
}

void HLVToolBar::hideQuickSwitchButton(bool hidden) {
  quickSwitchButton_->setHidden(hidden);
}

void HLVToolBar::setSoundButtonToolTip(bool enabled) {
  const QString tip = enabled ? QStringLiteral("Disable Sound") : QStringLiteral("Enable Sound");
  soundButton_->setToolTip(tip);
  // Screen readers say what a press does, as the tooltip does.
  soundButton_->setAccessibleDescription(tip);
}

void HLVToolBar::changeSoundButtonImage(bool enabled) {
  setButtonImage(*soundButton_, enabled ? kSoundEnabledImage : kSoundDisabledImage);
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

void HLVToolBar::quickSwitchButtonAction() {
  if (quickSwitch_)
    quickSwitch_();
}

void HLVToolBar::setSoundAction(std::function<void(const std::string& image)> action) {
  soundAction_ = std::move(action);
}

void HLVToolBar::soundButtonAction() {
  std::function<void(const std::string&)> action = soundAction_;
  for (HLVToolBar* bar : liveToolBars()) {
    if (action)
      break;
    action = bar->soundAction_;
  }
  if (action)
    action(soundButtonImage());
  // The image is read again: the state the press leaves is the other one.
  const bool on = soundButtonImage() == kSoundDisabledImage;
  changeSoundButtonImage(on);
  auto info = platform::store::PropertyList::dict();
  info.set("soundButtonStatus", on);
  platform::notify::LocalCenter::shared().post(names::kChangedToolbarState, {}, std::move(info));
}

std::string HLVToolBar::soundButtonImage() const {
  return buttonImage(*soundButton_);
}

}  // namespace session
