/*
 * Builds the update prompts and places them on the screen. The update state picks a controller
 * widget, a popover takes it in on a light panel, and the popover's position is worked out from a
 * rectangle measured upwards from the view's bottom edge, then kept within the screen. A popover
 * deletes itself on closing and takes its content along, so the session panels keep only a guarded
 * pointer to it.
 */
#include "session/features/panels/HLVSessionPanels.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "platform/notify/DistributedCenter.h"
#include "platform/ui/Outlets.h"
#include "session/engine/state/HLVSessionReports.h"
#include "session/engine/util/HLVLogger.h"
#include "session/features/panels/HLVSessionViews.h"
#include "session/features/toolbar/HLVSessionButtons.h"
#include "session/features/toolbar/HLVToolbarDrawer.h"

namespace session {

using platform::ui::named;

HLVPopover::HLVPopover(QWidget* content, QSize size, QWidget* owner)
    : QWidget(owner, Qt::Popup), content_(content) {
  // Closing deletes the popover with its panel and content. One that will be closed must therefore
  // live on the heap or have this attribute switched off.
  setAttribute(Qt::WA_DeleteOnClose);
  // The title is the content's object name, so a controller has to be named before it is handed
  // over.
  setWindowTitle(content->objectName());
  setFixedSize(size);
  // The prompt lies on a light panel of its own, whatever the desktop's window colour.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  panel_ = new HLVPushStyleView(this);
  panel_->setObjectName(QStringLiteral("popoverPanel"));
  layout->addWidget(panel_);
  auto* inner = new QVBoxLayout(panel_);
  inner->setContentsMargins(0, 0, 0, 0);
  content->setParent(panel_);
  inner->addWidget(content);
}

// Centres the popover on the rectangle and flips y. For a rectangle at (40, 90) sized 20 x 10, a
// view height of 100 and a popover of 30 x 12, the centre is 50, so x is 50 - 15 = 35 and y is 100
// - 90 = 10.
QPoint HLVPopover::placement(const QRectF& rect, int viewHeight, QSize size) {
  // The minimum-y edge in Qt's y-down coordinates of the view.
  const double edgeY = viewHeight - rect.y();
  const double centreX = rect.x() + rect.width() / 2;
  return {static_cast<int>(std::lround(centreX - size.width() / 2.0)),
          static_cast<int>(std::lround(edgeY))};
}

void HLVPopover::showRelativeTo(const QRectF& rect, QWidget* view) {
  // Without a view the height counts as 0 and the result is used directly as a screen position.
  QPoint topLeft = placement(rect, view ? view->height() : 0, size());
  if (view)
    topLeft = view->mapToGlobal(topLeft);
  // Kept on the screen the view is on.
  QScreen* screen = view && view->screen() ? view->screen() : QGuiApplication::primaryScreen();
  if (screen) {
    const QRect area = screen->availableGeometry();
    // std::clamp needs an upper bound not below the lower one, hence the inner max: a popover
    // wider than the screen starts at its left edge. On an area from 0 to 1919 a 446 wide popover
    // goes no further right than 1473.
    topLeft.setX(
        std::clamp(topLeft.x(), area.left(), std::max(area.left(), area.right() - width())));
    topLeft.setY(
        std::clamp(topLeft.y(), area.top(), std::max(area.top(), area.bottom() - height())));
  }
  move(topLeft);
  show();
}

HLVRemoteUpdateViewController::HLVRemoteUpdateViewController(QWidget* parent) : QWidget(parent) {
  named(this, "HLVRemoteUpdateViewController", "Update the host software");
  // Fixed places: the link sits where the line's words leave room for it.
  auto* message = new QLabel(
      QStringLiteral("The remote computer runs an older version of the host software."), this);
  message->setGeometry(16, 10, kSize.width() - 32, 22);
  auto* click = new QLabel(QStringLiteral("Click"), this);
  click->setGeometry(16, 42, 40, 24);
  clickButton1_ = new CustomButton(0, "clickButton1", "here", this);
  clickButton1_->setToolButtonStyle(Qt::ToolButtonTextOnly);
  clickButton1_->setAutoRaise(true);
  clickButton1_->setGeometry(56, 42, 48, 24);
  QPalette blue = clickButton1_->palette();
  blue.setColor(QPalette::ButtonText, QColor(0, 122, 255));
  clickButton1_->setPalette(blue);
  clickButton1_->setCursor(Qt::PointingHandCursor);
  auto* rest = new QLabel(QStringLiteral("to update it."), this);
  rest->setGeometry(108, 42, kSize.width() - 124, 24);
}

void HLVRemoteUpdateViewController::remoteUpdate() {
  HLVLogger::instanceViewer().logString("updateVersion");
  auto& center = platform::notify::DistributedCenter::shared();
  center.post(names::kUpdateVersion);
  center.flush();
}

HLVUpgradeViewController::HLVUpgradeViewController(QWidget* parent) : QWidget(parent) {
  named(this, "HLVUpgradeViewController", "A newer viewer is available");
  auto* layout = new QHBoxLayout(this);
  urlError_ = new QLabel(this);
  named(urlError_, "urlError", "");
  urlError_->setWordWrap(true);
  urlError_->setOpenExternalLinks(true);
  urlError_->setText(
      QStringLiteral("This computer's viewer is older than the host's software. Please update."));
  // The accessible description mirrors the label, so a screen reader announces the same message.
  // setStr() keeps the two together, which setting the label directly would not.
  urlError_->setAccessibleDescription(urlError_->text());
  // The link to both installers' download pages; following it ends the prompt.
  downloadLink_ = new ClickableURLTextField(100, this);
  named(downloadLink_, "downloadLink", "Opens the download pages of the installers");
  downloadLink_->setStringValue(QStringLiteral("Download the latest installers"));
  QPalette blue = downloadLink_->palette();
  blue.setColor(QPalette::WindowText, QColor(0, 122, 255));
  downloadLink_->setPalette(blue);
  auto* close = new QPushButton(QStringLiteral("Close"), this);
  named(close, "closePopup", "Close this message");
  auto* text = new QVBoxLayout;
  text->addWidget(urlError_, 1);
  text->addWidget(downloadLink_);
  layout->addLayout(text, 1);
  layout->addWidget(close);
  connect(close, &QPushButton::clicked, this, [this] { closePopup(); });
}

void HLVUpgradeViewController::setStr(const QString& v) {
  str_ = v;
  urlError_->setText(v);
  urlError_->setAccessibleDescription(v);
}

void HLVUpgradeViewController::closePopup() {
  HLVLogger::instanceViewer().logString("closePopUp");
  // window() returns the controller itself when it has no parent window. The second test keeps
  // such a free-standing controller from closing itself.
  if (QWidget* w = window(); w && w != this)
    w->close();
}

HLVSessionPanels::~HLVSessionPanels() {
  // A prompt may still be open here. The guarded pointer is null if the popover has already gone,
  // by closing or with its owner, and deleting null does nothing.
  delete popover_.data();
}

void HLVSessionPanels::showUpdatePopover(int updateRequired, QWidget* view) {
  QWidget* content = nullptr;
  QSize size;
  if (updateRequired == 2) {
    content = new HLVRemoteUpdateViewController;
    size = HLVRemoteUpdateViewController::kSize;
  } else if (updateRequired == 1) {
    content = new HLVUpgradeViewController;
    size = HLVUpgradeViewController::kSize;
  } else {
    // Returns before the old prompt is touched, so a state other than 1 or 2 leaves a prompt that
    // is already open on the screen.
    return;
  }
  if (popover_)
    popover_->close();  // deletes itself
  // The owner is the view's top-level window, not the view, so the popover goes when that window
  // is destroyed.
  popover_ = new HLVPopover(content, size, view ? view->window() : nullptr);
  const double w = view ? view->width() : 0;
  const double h = view ? view->height() : 0;
  // In a view 1280 wide the rectangle starts at 980 and is centred on 1030, 250 from the right
  // edge. The y of h - 1 puts the popover's top 1 pixel below the view's top.
  popover_->showRelativeTo(QRectF(w - 300, h - 1, 100, 100), view);
}

}  // namespace session
