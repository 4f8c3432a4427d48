/*
 * Builds the content of the update window and routes each of its three buttons to one action.
 * Updating and downloading both end by closing the window at once. Asking to be reminded opens a
 * popover that has this widget as its delegate, and the window then stays open until the
 * delegate's closePopover is called. Each time the program shows the widget, viewWillAppear puts
 * the option row and the download button back to their starting state.
 */
#include "viewer/statusbar/HLVUpgradeViewController.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "platform/notify/DistributedCenter.h"
#include "platform/ui/Banner.h"
#include "platform/ui/Outlets.h"
#include "viewer/core/HLVLocalized.h"
#include "viewer/core/HLVLogger.h"
#include "viewer/core/HLVNotificationNames.h"
#include "viewer/core/HLVNotificationPayloads.h"
#include "viewer/core/controls/HLVButton.h"
#include "viewer/core/controls/HLVColors.h"
#include "viewer/core/controls/HLVGradientView.h"
#include "viewer/core/controls/HLVStoryboards.h"
#include "viewer/core/controls/HLVTextField.h"
#include "viewer/webservice/HLVWebManager.h"

namespace viewer {

using platform::ui::named;

HLVUpgradeViewController::HLVUpgradeViewController(QWidget* parent) : QWidget(parent) {
  named(this, "HLVUpgradeViewController");
  // The window's heading: white on the top bar's blue, fading lighter towards the top.
  auto* header = new HLVGradientView(this);
  header->setObjectName("headerView");
  header->setTopColor(HLVColors::suiteTopViewStartColor());
  // A factor of 125 gives a colour 25 percent brighter, so both ends of the gradient follow from
  // the one start colour.
  header->setBottomColor(HLVColors::suiteTopViewStartColor().lighter(125));
  auto* title = new HLVTextField(header);
  title->setObjectName("titleField");
  title->setReadOnly(true);
  title->setFrame(false);
  title->setFocusPolicy(Qt::NoFocus);
  title->setText(tr("A new version of Halvane is available."));
  title->setAccessibleDescription(title->text());
  QPalette clear = title->palette();
  // The field would otherwise paint its own base colour over the gradient behind it.
  clear.setColor(QPalette::Base, Qt::transparent);
  title->setPalette(clear);
  title->setCustomTextColor(Qt::white);
  title->awakeFromNib();
  auto* headerLayout = new QHBoxLayout(header);
  headerLayout->setContentsMargins(12, 10, 12, 10);
  headerLayout->addWidget(title);
  suiteOptionView = named(new QWidget(this), "suiteOptionView");
  updateButton = named(new QPushButton(tr("Update now"), this), "updateButton");
  updateButton->setDefault(true);
  downloadButton = named(new HLVButton(this), "downloadButton");
  downloadButton->setText(tr("Download"));
  laterButton = named(new QPushButton(tr("Later"), this), "laterButton");

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(header);
  layout->addWidget(suiteOptionView);
  // Created without a parent, since addLayout below hands it to the outer layout. The stretch
  // keeps the later button apart from the other two.
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(laterButton);
  buttons->addStretch(1);
  buttons->addWidget(downloadButton);
  buttons->addWidget(updateButton);
  layout->addLayout(buttons);

  // Passing this as the context object ends the connections when the widget is destroyed, so the
  // captured pointer can't outlive it.
  connect(updateButton, &QPushButton::clicked, this, [this] { upgradeAction(); });
  connect(downloadButton, &QPushButton::clicked, this, [this] { downloadAction(); });
  connect(laterButton, &QPushButton::clicked, this, [this] { laterAction(); });
}

void HLVUpgradeViewController::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous show events come from the window system, for instance when a minimised window is
  // restored. They are skipped so that only a show made by the program resets the widgets.
  if (!event->spontaneous())
    viewWillAppear();
}

void HLVUpgradeViewController::viewWillAppear() {
  suiteOptionView->hide();
  downloadButton->show();
  downloadButton->setTitleColor(QColor(24, 150, 198));
}

void HLVUpgradeViewController::upgradeAction() {
  print("Update Clicked");
  // The suite's updater listens for it; none runs on this system, so nothing else happens.
  viewer::post(HLVNotificationPayloads::startDownload());
  // Delivered whether or not anything reacted to the notification posted before it.
  platform::ui::Banner::shared().deliver({localizedString("HALVANE"), "", localizedString("UPDATING")});
  closeWindow();
}

void HLVUpgradeViewController::downloadAction() {
  print("Download clicked");
  HLVWebManager::openViewerDownload();
  closeWindow();
}

void HLVUpgradeViewController::laterAction() {
  // A fresh popover each time; the previous one goes.
  if (popover)
    popover->close();
  auto controller = HLVStoryboards::popOverSB().instantiate<HLVPopOverViewController>(
      HLVPopOverViewController::kIdentifier);
  popover = new HLVPopover(this);
  popover->setObjectName("reminderPopover");
  // Closing deletes the popover, and the QPointer member then becomes null by itself. Merely
  // hiding it does not delete it, which is why closePopover calls deleteLater.
  popover->setAttribute(Qt::WA_DeleteOnClose);
  if (controller) {
    // Delegate and type are set while this function still owns the controller, because release()
    // gives that ownership up. If no controller could be created, the popover is still shown,
    // without content.
    controller->setPopDelegate(this);
    controller->setTypeOfPopover(HLVPopOver::PopOverType::upgradeList);
    popover->setContentViewController(controller.release());
  }
  popover->resize(75, 222);
  popover->showRelativeTo(laterButton);
}

// Of the delegate's callbacks, only closePopover has an effect in this class.
void HLVUpgradeViewController::actionSelected(HLVPopOver::popOverAction) {}

void HLVUpgradeViewController::computerlistSelectionChanged(const std::string&) {}

void HLVUpgradeViewController::closePopover() {
  if (popover) {
    popover->hide();
    // Deletion waits for the event loop, so a call that comes from the popover's own content can
    // return before its objects go.
    popover->deleteLater();
  }
  closeWindow();
}

void HLVUpgradeViewController::closeWindow() {
  // window() gives the top-level ancestor, or this widget itself if it has none, so the whole
  // window closes and not just this content.
  if (QWidget* w = window())
    w->close();
}

}  // namespace viewer
