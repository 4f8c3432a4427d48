/*
 * Shows the stored preferences as check boxes, a slider and a list, and stores each change as it
 * is made. The constructor fills the boxes and the list before connecting their signals, and
 * viewWillAppear refreshes some controls with signals blocked, so that only a real change reaches
 * a handler. A handler for the user record reads it afresh, sets one field and writes it back
 * whole; some boxes then trigger a further effect. Animation commands run on a serial queue of
 * their own, which the destructor stops.
 */
#include "viewer/settings/HLVPreferencesViewController.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/notify/DistributedCenter.h"
#include "platform/system/Process.h"
#include "platform/ui/Outlets.h"
#include "viewer/core/HLVLocalizedKeys.h"
#include "viewer/core/HLVLogger.h"
#include "viewer/core/HLVNotificationNames.h"
#include "viewer/core/HLVNotificationPayloads.h"
#include "viewer/core/HLVUserPrefManager.h"
#include "viewer/core/HLVViewerPrefManager.h"
#include "viewer/core/controls/HLVButton.h"

namespace viewer {

using platform::ui::named;

namespace {

using platform::store::PropertyList;
namespace Names = HLVNotificationNames;

// The index is the box's tag, shared with kBoxTitles, the starting values, boxes_ and the switches
// in preferencesActionClicked. Index 7 has no box; its empty entry keeps the later tags at their
// numbers.
constexpr std::array<const char*, 11> kBoxNames = {"removeWallpaperDuringSession",
                                                   "disableAnimationDuringSession",
                                                   "lockOnSessionEnd",
                                                   "enableLAN",
                                                   "useBlackAndWhiteMenuBar",
                                                   "disableSleepMode",
                                                   "showDesktopNotifications",
                                                   nullptr,
                                                   "shouldLaunchHalvaneWithSystem",
                                                   "shouldRememberPersonalKey",
                                                   "allowMacLogin"};
// Must have its empty entry at the same index as kBoxNames, since the constructor tests only the
// name before it uses the title.
constexpr std::array<const char*, 11> kBoxTitles = {"Remove wallpaper during a session",
                                                    "Disable animations during a session",
                                                    "Lock the remote computer when a session ends",
                                                    "Use the local network when possible",
                                                    "Black and white status icon",
                                                    "Keep this computer awake",
                                                    "Show desktop notifications",
                                                    nullptr,
                                                    "Start Halvane with this computer",
                                                    "Remember personal keys",
                                                    "Allow logging in to this computer"};

// A missing value and any number other than 1 both read as off.
bool isOne(const std::optional<std::int64_t>& v) {
  return v && *v == 1;
}

std::int64_t oneOrZero(bool on) {
  return on ? 1 : 0;
}

// Minutes for a slider position: 30 per step below 2, eight hours at 10, else an hour a step
// after the first.
std::int64_t minutesFor(int p) {
  if (p < 2)
    return std::int64_t{p} * 30;
  // Without this case the last position would give 9 * 60 = 540 minutes.
  if (p == 10)
    return 480;
  return std::int64_t{p - 1} * 60;
}

// The slider position for a stored number of seconds.
int positionFor(std::int64_t s) {
  // Tested before the hour rule, which would give 28800 / 3600 + 1 = 9. The range covers the whole
  // minute, so odd seconds do not matter.
  if (s >= 28800 && s <= 28859)
    return 10;
  // Undoes minutesFor: position 5 is 240 minutes, stored as 14400 seconds, and 14400 / 3600 + 1 is
  // 5 again. The division drops part hours, so 5400 seconds gives 2.
  if (s >= 3600)
    return static_cast<int>(s / 3600 + 1);
  if (s >= 1800 && s <= 1859)
    return 1;
  return 0;
}

// Tries the PATH folders in order and returns the first match this process may execute. Empty
// entries are skipped, and an unset PATH finds nothing.
std::optional<std::string> findInPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path)
    return std::nullopt;
  std::stringstream folders(path);
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    if (folder.empty())
      continue;
    const std::string candidate = folder + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return std::nullopt;
}

}  // namespace

// Works on minutes and drops part hours, so 150 gives "2 hours". Below 120 only 30 and 60 have a
// text of their own; other numbers, 0 among them, read "Off". No value gives an empty text.
std::string HLVInActivityTimeout::getDescription() const {
  if (!value)
    return {};
  if (*value >= 120)
    return std::to_string(*value / 60) + " hours";
  if (*value == 30)
    return "30 minutes";
  if (*value == 60)
    return "1 hour";
  return "Off";
}

HLVPreferencesViewController::HLVPreferencesViewController(QWidget* parent)
    : QWidget(parent),
      animations_(std::make_unique<platform::dispatch::SerialQueue>("desktop animations")) {
  setObjectName(QStringLiteral("HLVPreferencesViewController"));
  auto* outer = new QVBoxLayout(this);
  backButton_ = new HLVButton(this);
  backButton_->setText(QStringLiteral("Back"));
  named(backButton_, "backButton", QStringLiteral("Back"));
  connect(backButton_, &QPushButton::clicked, this, [this] { backButtonAction(); });
  outer->addWidget(backButton_, 0, Qt::AlignLeft);

  // The values the boxes start with, read once.
  const auto prefs = HLVUserPrefManager::shared().getPreferences();
  const auto viewerPrefs = HLVViewerPrefManager::shared().getPreferences();
  // All false to begin with, so that without a stored record the boxes start unticked.
  std::array<bool, 11> initial{};
  if (prefs) {
    initial[0] = isOne(prefs->removeWallpaperCheckBoxState);
    initial[1] = isOne(prefs->disableAnimationCheckboxState);
    initial[3] = isOne(prefs->enablingLANCheckBoxState);
    initial[4] = isOne(prefs->UseBlackAndWhiteMenuBarIcon);
    initial[5] = isOne(prefs->sleepEnabled);
    initial[6] = prefs->UserLevelNotificationIsActive.value_or(false);
    initial[8] = isOne(prefs->StartSuiteWhileRestart);
    initial[9] = prefs->shouldRememberPersonalKey.value_or(false);
    initial[10] = prefs->AllowMacLogin.value_or(false);
  }
  // Tag 2 is the one box kept in the viewer's preferences, so it is read even when there is no
  // user record.
  initial[2] = viewerPrefs && isOne(viewerPrefs->isLockOnSessionEnd);

  for (int tag = 0; tag <= 10; ++tag) {
    if (!kBoxNames[tag])
      continue;
    auto* box = new QCheckBox(QString::fromLatin1(kBoxTitles[tag]), this);
    named(box, kBoxNames[tag], QString::fromLatin1(kBoxTitles[tag]));
    box->setProperty("tag", tag);
    // Set before the signal is connected; otherwise a ticked starting value would run
    // preferencesActionClicked and be written straight back.
    box->setChecked(initial[tag]);
    // A state change acts alike from a click, a key or an assistive technology's toggle.
    connect(box, &QCheckBox::toggled, this, [this, tag] { preferencesActionClicked(tag); });
    boxes_[tag] = box;
    outer->addWidget(box);
  }
  // Stays hidden until viewWillAppear finds that the account and this computer's state call for
  // it.
  boxes_[10]->setVisible(false);

  auto* form = new QFormLayout();
  slider_ = new QSlider(Qt::Horizontal, this);
  slider_->setRange(0, 10);
  slider_->setTickPosition(QSlider::TicksBelow);
  slider_->setPageStep(1);
  named(slider_, "inActivityTimeoutSliderViewer", QStringLiteral("End an idle session after"));
  minutesLabelViewer_ = new QLabel(this);
  named(minutesLabelViewer_, "minutesLabelViewer");
  connect(slider_, &QSlider::valueChanged, this, [this](int p) { sliderAction(p); });
  form->addRow(QStringLiteral("Inactivity time-out"), slider_);
  form->addRow(QString(), minutesLabelViewer_);
  quality_ = new QComboBox(this);
  quality_->addItems({QStringLiteral("Automatic"), QStringLiteral("Optimize Quality"),
                      QStringLiteral("Optimize Speed")});
  named(quality_, "displayQualityIndex", QStringLiteral("Display quality"));
  const auto stored = HLVViewerPrefManager::shared().displayQuality();
  // Chosen before the connection below, so restoring the stored quality does not store it again.
  // With nothing stored the first entry is used.
  quality_->setCurrentIndex(stored ? paneIndex(*stored) : 0);
  connect(quality_, &QComboBox::currentIndexChanged, this,
          [this](int index) { displayQualityActionClicked(index); });
  form->addRow(QStringLiteral("Display quality"), quality_);
  outer->addLayout(form);
  outer->addStretch();
}

HLVPreferencesViewController::~HLVPreferencesViewController() {
  // A command under way is stopped and the queued ones are skipped: closing never waits
  // on the desktop's settings service.
  ending_.request_stop();
  // The stop request has to come before this: a job that is waiting hears of it through its stop
  // callback, and a job not yet begun returns at its first check.
  animations_.reset();
}

void HLVPreferencesViewController::drainAnimationsForTests() {
  animations_->drain();
}

QCheckBox* HLVPreferencesViewController::box(int tag) const {
  return tag >= 0 && tag <= 10 ? boxes_[tag] : nullptr;
}

QString HLVPreferencesViewController::backButtonToolTip() const {
  return backButton_->toolTip();
}

// isHidden reflects what setVisible last asked for, so the answer holds even while the pane itself
// is not on screen.
bool HLVPreferencesViewController::shouldShowAllowMacLogin() const {
  return !boxes_[10]->isHidden();
}

void HLVPreferencesViewController::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  viewWillAppear();
}

void HLVPreferencesViewController::viewWillAppear() {
  const auto prefs = HLVUserPrefManager::shared().getPreferences();
  // Showing what the file holds is not a change of it.
  const QSignalBlocker quietAllow(boxes_[10]);
  const QSignalBlocker quietRemember(boxes_[9]);
  boxes_[10]->setChecked(prefs && prefs->AllowMacLogin.value_or(false));
  // Needs both a UserType of "User" and a true ConfiguredState; a missing record or state hides
  // the box.
  boxes_[10]->setVisible(prefs && prefs->UserType == std::string("User") &&
                         prefs->ConfiguredState.value_or(false));
  boxes_[9]->setChecked(prefs && prefs->shouldRememberPersonalKey.value_or(false));
  std::string tip;
  if (prefs && prefs->LoggedInState.value_or(false)) {
    tip = HLVConstants::Alert::ToolTip::backTo.text() + " " +
          (shell_.alwaysOnRemoteAccessButtonTitle ? shell_.alwaysOnRemoteAccessButtonTitle()
                                                  : std::string());
  } else {
    tip = HLVConstants::Alert::ToolTip::backToLoginToolTip.text();
  }
  backButton_->setToolTip(QString::fromStdString(tip));
  // The record holds seconds. With nothing stored, 30 is used: 30 / 60 is 0 minutes, so the label
  // reads "Off" and the slider stands at 0.
  const std::int64_t seconds = prefs ? prefs->inactivityTimeOut.value_or(30) : 30;
  // Set here directly, because the slider's signal is blocked below and sliderAction will not run
  // to do it.
  minutesLabelViewer_->setText(
      QString::fromStdString(HLVInActivityTimeout{seconds / 60, std::nullopt}.getDescription()));
  const QSignalBlocker quiet(slider_);  // showing is not a move of the slider
  slider_->setValue(positionFor(seconds));
}

// Runs for each new position, also during a drag, and writes the record each time. Position 3
// gives 120 minutes: the label reads "2 hours" and 7200 seconds are stored. Without a record only
// the label changes.
void HLVPreferencesViewController::sliderAction(int p) {
  const std::int64_t minutes = minutesFor(p);
  minutesLabelViewer_->setText(
      QString::fromStdString(HLVInActivityTimeout{minutes, p}.getDescription()));
  minutesLabelViewer_->setAccessibleDescription(minutesLabelViewer_->text());
  auto& prefs = HLVUserPrefManager::shared();
  if (auto record = prefs.getPreferences()) {
    record->inactivityTimeOut = minutes * 60;
    prefs.writeUserPreference(record);
  }
}

// Works in three steps: set the field that belongs to the tag, write the record, then carry out
// the tag's effect. A new box needs its entry in the first switch, or the default there returns
// before anything is written.
void HLVPreferencesViewController::preferencesActionClicked(int tag) {
  QCheckBox* b = box(tag);
  if (!b)
    return;
  const bool on = b->isChecked();
  auto& prefs = HLVUserPrefManager::shared();
  auto record = prefs.getPreferences();
  // Each row's field with its kind: Int 1/0 in the older fields, Booleans in the newer.
  if (tag == 2) {
    // This box has its own store, so it is handled before the check for a user record and does not
    // depend on one.
    auto& viewer = HLVViewerPrefManager::shared();
    if (auto v = viewer.getPreferences()) {
      v->isLockOnSessionEnd = oneOrZero(on);
      viewer.writeUserPreference(v);
    }
    return;
  }
  if (!record)
    return;
  switch (tag) {
    case 0:
      record->removeWallpaperCheckBoxState = oneOrZero(on);
      break;
    case 1:
      record->disableAnimationCheckboxState = oneOrZero(on);
      break;
    case 3:
      record->enablingLANCheckBoxState = oneOrZero(on);
      break;
    case 4:
      record->UseBlackAndWhiteMenuBarIcon = oneOrZero(on);
      break;
    case 5:
      record->sleepEnabled = oneOrZero(on);
      break;
    case 6:
      record->UserLevelNotificationIsActive = on;
      break;
    case 8:
      record->StartSuiteWhileRestart = oneOrZero(on);
      break;
    case 9:
      record->shouldRememberPersonalKey = on;
      break;
    case 10:
      record->AllowMacLogin = on;
      break;
    default:
      return;
  }
  // The effects below wait for a successful write, so the menu icon and the receivers of the
  // notifications are not told of a change that was not stored.
  if (!prefs.writeUserPreference(record))
    return;
  // Tags not listed here have no effect beyond the stored value.
  switch (tag) {
    case 1:
      runAnimationCommands(on);
      break;
    case 4:
      if (shell_.changeMenuIcon)
        shell_.changeMenuIcon();
      break;
    case 5:
      viewer::post(HLVNotificationPayloads::sleepState(on));
      break;
    case 8:
      viewer::post(HLVNotificationPayloads::suiteLaunch(on));
      break;
    case 10:
      viewer::post(HLVNotificationPayloads::allowMacLogin());
      break;
    default:
      break;
  }
}

// The desktop's animations follow the box, on a worker: the settings service may be slow
// or hung, so each command has kAnimationCommandLimit on the program's clock before it is
// stopped.
void HLVPreferencesViewController::runAnimationCommands(bool disableAnimations) {
  // On a desktop without gsettings the choice stays stored and no command is run.
  const auto gsettings = findInPath("gsettings");
  if (!gsettings)
    return;
  // The setting is the reverse of the box: a ticked box disables animations and so sends "false".
  const std::vector<std::string> argv = {*gsettings, "set", "org.gnome.desktop.interface",
                                         "enable-animations", disableAnimations ? "false" : "true"};
  // The job captures copies of the arguments and the stop token, not the pane. As the queue is
  // serial, quick changes of the box are carried out in order and the last one holds.
  animations_->async([argv, ending = ending_.get_token()] {
    if (ending.stop_requested())
      return;
    platform::system::Process tool;
    if (!tool.start(argv)) {
      HLVLogger::log("Preferences: gsettings did not change the animations");
      return;
    }
    // Joins the two reasons to give up, the pane's end and the time limit. Copies of a stop_source
    // share one state, so a request from either callback ends the wait below.
    std::stop_source over;
    // If the stop came after the check at the top, this callback runs at once on construction, so
    // the request is not missed.
    std::stop_callback onEnding(ending, [over]() mutable { over.request_stop(); });
    const auto clock = platform::dispatch::Clock::sharedHandle();
    const auto timer =
        clock->schedule(kAnimationCommandLimit, false, [over]() mutable { over.request_stop(); });
    // Holds the worker until the command ends or a stop is requested; an empty status means it was
    // stopped, by the limit or by the pane closing.
    const auto status = tool.wait(over.get_token());
    clock->cancel(timer);
    if (!status) {
      // Signal 9 cannot be caught or ignored, so the wait that follows needs no limit; it collects
      // the ended process.
      tool.terminate(9);
      tool.wait();
      HLVLogger::log("Preferences: gsettings did not end in time and was stopped");
    } else if (*status != 0) {
      HLVLogger::log("Preferences: gsettings did not change the animations");
    }
  });
}

// Stores the choice as a quality value, not as a list position; the constructor turns it back with
// paneIndex.
void HLVPreferencesViewController::displayQualityActionClicked(int index) {
  HLVViewerPrefManager::shared().setDisplayQuality(displayQualityForPaneIndex(index));
}

void HLVPreferencesViewController::backButtonAction() {
  // Read again at the press, since the sign-in state may have changed after the pane was shown. No
  // record, or no LoggedInState in it, leads to the login pane.
  const auto prefs = HLVUserPrefManager::shared().getPreferences();
  const bool signedIn = prefs && prefs->LoggedInState.value_or(false);
  if (shell_.enableArrow)
    shell_.enableArrow(HLVConstants::MainwindowConstants::SelectionType::alwaysOnRemoteAccess);
  if (shell_.loadViewController)
    shell_.loadViewController(signedIn ? HLVController::hostList : HLVController::login);
}

}  // namespace viewer
