/*
 * Builds a small window that shows a localised title, an explanation and one OK button, and offers
 * it as the initial controller of its storyboard. The constructor lays out the labels and the
 * button, and a click leads through okButtonAction() to a log line and close(); nothing is stored
 * or reported back to a caller. registerSoundPermissionScene() has to run before the storyboard
 * can supply the window.
 */
#include "viewer/shell/HLVSoundPermissionViewController.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <mutex>

#include "platform/ui/Outlets.h"
#include "viewer/core/HLVLocalized.h"
#include "viewer/core/HLVLogger.h"
#include "viewer/core/controls/HLVButton.h"
#include "viewer/core/controls/HLVStoryboards.h"

namespace viewer {

using platform::ui::named;

HLVSoundPermissionViewController::HLVSoundPermissionViewController(QWidget* parent)
    : QWidget(parent, Qt::Window) {
  named(this, "HLVSoundPermissionViewController");
  setWindowTitle(QString::fromStdString(localizedString("HALVANE")));

  auto* column = new QVBoxLayout(this);
  titleLabel = named(new QLabel(this), "titleLabel", "What this window is about");
  // Plain text keeps Qt from guessing at rich text, so a translation that happens to hold a tag is
  // shown letter for letter.
  titleLabel->setTextFormat(Qt::PlainText);
  titleLabel->setText(QString::fromStdString(localizedString("SOUND_PERMISSION_TITLE")));
  QFont bold = titleLabel->font();
  bold.setBold(true);
  titleLabel->setFont(bold);
  column->addWidget(titleLabel);

  messageLabel = named(new QLabel(this), "messageLabel", "Where sound capture is allowed");
  messageLabel->setTextFormat(Qt::PlainText);
  messageLabel->setWordWrap(true);
  messageLabel->setText(QString::fromStdString(localizedString("SOUND_PERMISSION_MSG")));
  column->addWidget(messageLabel);

  auto* row = new QHBoxLayout();
  row->addStretch(1);
  okButton = named(new HLVButton(this), "okButton", "Close this window");
  okButton->setText(QString::fromStdString(localizedString("OK_BUTTON_TITLE")));
  okButton->setDefault(true);
  row->addWidget(okButton);
  column->addLayout(row);

  QObject::connect(okButton, &QPushButton::clicked, this, [this] { okButtonAction(); });
}

void HLVSoundPermissionViewController::okButtonAction() {
  HLVLogger::log("Sound permission window closed");
  close();
}

void registerSoundPermissionScene() {
  static std::once_flag once;
  // Later calls do nothing, and the window itself is built only when the storyboard runs the
  // factory.
  std::call_once(once, [] {
    HLVStoryboards::declareAll();
    HLVStoryboards::soundDialogSB().registerInitialController(
        [] { return std::make_unique<HLVSoundPermissionViewController>(); });
  });
}

}  // namespace viewer
