/*
 * Accepts the pointer's enter and leave events without passing them to QLabel, and shows text
 * literally, not as markup.
 */
#include "viewer/core/controls/HLVImageView.h"

#include <QEnterEvent>

namespace viewer {

HLVImageView::HLVImageView(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
}

void HLVImageView::awakeFromNib() {
  setAttribute(Qt::WA_Hover, true);
}

void HLVImageView::enterEvent(QEnterEvent* event) {
  event->accept();
}

void HLVImageView::leaveEvent(QEvent* event) {
  event->accept();
}

}  // namespace viewer
