/*
 * Builds the monitor list and the key hint as plain Qt widgets. A click in the list goes through
 * clickRow, which copies what it needs, closes the popup and only then calls the delegate with the
 * row's title. The overlay sets its look once in its constructor and takes its place from frameIn,
 * using the size its view has at that moment.
 */
#include "session/features/windows/HLVMonitorPanels.h"

#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

#include "platform/ui/Outlets.h"

namespace session {

HLVMonitorListViewController::HLVMonitorListViewController(
    int numberOfMonitorForPopup,
    std::function<void(const std::string&)> popDelegate,
    QWidget* parent)
    : QWidget(parent, Qt::Popup), popDelegate_(std::move(popDelegate)) {
  platform::ui::named(this, "HLVMonitorListViewController");
  setAttribute(Qt::WA_DeleteOnClose);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  table_ = new QListWidget(this);
  platform::ui::named(table_, "monitortableview", QStringLiteral("The remote computer's monitors"));
  table_->setStyleSheet(QStringLiteral("QListWidget { background: white; }"));
  // Titles count from 1 while rows count from 0, so row 0 hands on "Monitor1". A count of zero or
  // less leaves the list empty.
  for (int i = 1; i <= numberOfMonitorForPopup; ++i) {
    auto* item = new QListWidgetItem(QStringLiteral("Monitor%1").arg(i), table_);
    item->setSizeHint(QSize(100, 32));
  }
  layout->addWidget(table_);
  connect(table_, &QListWidget::itemClicked, this,
          [this](QListWidgetItem* item) { clickRow(table_->row(item)); });
  connect(table_, &QListWidget::itemDoubleClicked, this,
          [this](QListWidgetItem* item) { clickRow(table_->row(item)); });
  resize(contentSize(numberOfMonitorForPopup));
}

void HLVMonitorListViewController::showRelativeTo(QWidget* anchor) {
  if (anchor) {
    const QPoint top = anchor->mapToGlobal(QPoint(0, 0));
    // Centres the popup across the anchor and puts its lower edge on the anchor's top: an anchor
    // 40 wide at x 500 and a popup 100 wide give 500 + (40 - 100) / 2 = 470.
    move(top.x() + (anchor->width() - width()) / 2, top.y() - height());
  }
  show();
}

void HLVMonitorListViewController::clickRow(int row) {
  if (row < 0 || row >= table_->count())
    return;
  userNameSelected_ = table_->item(row)->text().toStdString();
  // The title and the delegate are copied to locals because WA_DeleteOnClose lets close() lead to
  // this object's deletion; no member is touched after it.
  const auto title = userNameSelected_;
  auto delegate = popDelegate_;
  close();
  if (delegate)
    delegate(title);
}

HLVShortcutOverlay::HLVShortcutOverlay(QWidget* view) : HLVBlurredView(view) {
  platform::ui::named(this, "BlurView");
  setCornerRadius(kCornerRadius);
  setBlurRadius(kBlurRadius);
  setSaturationFactor(kSaturationFactor);
  auto* layout = new QVBoxLayout(this);
  auto* text = new QLabel(
      QStringLiteral("Switch between the remote computer's monitors with\n"
                     "Ctrl+Alt+Left and Ctrl+Alt+Right"),
      this);
  text->setObjectName(QStringLiteral("shortcutText"));
  text->setStyleSheet(QStringLiteral("color: white; font-size: 15px;"));
  text->setAlignment(Qt::AlignCenter);
  layout->addWidget(text);
  if (view)
    setGeometry(frameIn(view->size()));
}

QRect HLVShortcutOverlay::frameIn(QSize view) {
  // Worked out with y up (the lower edge 70 above the middle), then turned to y down.
  const int width = view.width() / 2;
  // In a view of 800 by 600, x is 400 - 200 = 200, bottomUp is 370 and top is 600 - 510 = 90, so
  // the lower edge lies at 230.
  const int x = view.width() / 2 - view.width() / 4;
  const int bottomUp = view.height() / 2 + 70;
  const int top = view.height() - (bottomUp + 140);
  return QRect(x, top, width, 140);
}

}  // namespace session
