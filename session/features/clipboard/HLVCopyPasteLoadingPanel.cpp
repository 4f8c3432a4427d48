/*
 * Builds a parentless tool window with a busy bar and a cancel button, whose click closes the
 * window and then runs the callback given at construction.
 */
#include "session/features/clipboard/HLVCopyPasteLoadingPanel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/ui/Outlets.h"

namespace session {

// With a null parent, no Qt object deletes the panel, so its creator must; the child widgets go
// with it.
HLVCopyPasteLoadingPanel::HLVCopyPasteLoadingPanel(std::function<void()> onCancel)
    : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint), onCancel_(std::move(onCancel)) {
  platform::ui::named(this, "HLVCopyPasteLoadingPanelWindowController");
  setWindowTitle(QStringLiteral("Copying to the remote computer"));
  auto* label = new QLabel(QStringLiteral("Preparing the copied content…"), this);
  progressIndicator_ = new QProgressBar(this);
  platform::ui::named(progressIndicator_, "progressIndicator",
                      QStringLiteral("Preparing the copied content"));
  progressIndicator_->setRange(0, 0);  // busy: the preparation's length is not known
  progressIndicator_->setTextVisible(false);
  closeButton_ = new QPushButton(QStringLiteral("Cancel"), this);
  platform::ui::named(closeButton_, "closeButton",
                      QStringLiteral("Cancel sending the copied content"));
  // Passing `this` as context drops the connection when the panel is destroyed.
  QObject::connect(closeButton_, &QPushButton::clicked, this, [this] { CancelCopyProcessing(); });
  auto* row = new QHBoxLayout;
  row->addWidget(progressIndicator_, 1);
  row->addWidget(closeButton_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(label);
  layout->addLayout(row);
  setFixedWidth(320);
}

void HLVCopyPasteLoadingPanel::CancelCopyProcessing() {
  // A hidden panel skips the close, but the callback still runs on every call.
  if (isVisible())
    close();
  // Calling an empty std::function would throw.
  if (onCancel_)
    onCancel_();
}

// Qt paints the children afterwards, over this white.
void HLVCopyPasteLoadingPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::white);
}

}  // namespace session
