/*
 * Switches one screen view between a fitted layout and an unscaled one inside a scroll area. The
 * presence of the scroll area is the mode flag: while it exists the resize handler sizes it,
 * otherwise the fit layout places the view. Both mode changes first tear down the old scroll area,
 * taking the screen view out so that it survives. An event filter on the view keeps the video
 * child at the same size.
 */
#include "session/engine/media/HLVWindowContent.h"

#include "session/engine/input/keyboard/HLVKeyboardInput.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>

namespace session {

namespace {

// Scroll bars laid over the picture rather than beside it, so that a picture exactly as
// wide (or high) as its view never needs scrolling the other way.
class OverlayScrollBarStyle : public QProxyStyle {
 public:
  int styleHint(StyleHint hint,
                const QStyleOption* option,
                const QWidget* widget,
                QStyleHintReturn* returnData) const override {
    if (hint == SH_ScrollBar_Transient)
      return 1;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
  }
};

// setStyle() does not take ownership, so the one shared instance is parented to the application.
// The QPointer turns null when that parent deletes it, and a later call then builds a new one.
QStyle* overlayScrollBarStyle() {
  static QPointer<QStyle> style;
  if (!style) {
    style = new OverlayScrollBarStyle;
    style->setParent(qApp);  // lives as long as the application
  }
  return style.data();
}

}  // namespace

HLVWindowContent::HLVWindowContent(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("windowContent"));
  setAutoFillBackground(false);
}

HLVWindowContent::~HLVWindowContent() {
  if (screenView_)
    screenView_->removeEventFilter(this);
}

void HLVWindowContent::setScreenView(QWidget* screenView,
                                     std::shared_ptr<platform::media::VideoSurface> surface) {
  // A repeat call with the same view keeps the current video widget, and the passed surface goes
  // unused.
  if (screenView_ == screenView && video_)
    return;
  if (screenView_)
    screenView_->removeEventFilter(this);
  // Must run before screenView_ changes, because it recognises the view to rescue by comparing it
  // with the scroll area's widget.
  detachFromScroll();
  screenView_ = screenView;
  screenView->setParent(this);
  video_ = new platform::media::VideoSurfaceWidget(std::move(surface), screenView);
  video_->setObjectName(QStringLiteral("videoSurface"));
  // Input belongs to the screen view underneath.
  video_->setAttribute(Qt::WA_TransparentForMouseEvents);
  video_->setFocusPolicy(Qt::NoFocus);
  video_->setGeometry(screenView->rect());
  video_->lower();
  video_->show();
  screenView->installEventFilter(this);
  attachKeyboardInput(screenView);
  screenView->show();
  layoutFit();
}

bool HLVWindowContent::eventFilter(QObject* watched, QEvent* event) {
  if (watched == screenView_ && event->type() == QEvent::Resize && video_)
    video_->setGeometry(screenView_->rect());
  return QWidget::eventFilter(watched, event);
}

void HLVWindowContent::detachFromScroll() {
  if (!scroll_)
    return;
  // A scroll area owns its widget and would delete it too, so the view is taken out first.
  // Reparenting hides a widget, hence the show().
  if (screenView_ && scroll_->widget() == screenView_) {
    scroll_->takeWidget();
    screenView_->setParent(this);
    screenView_->show();
  }
  delete scroll_.data();
  scroll_ = nullptr;
}

void HLVWindowContent::showFit(std::optional<QSize> size) {
  // layoutFit() does nothing while a scroll area exists, so this has to come first.
  detachFromScroll();
  fitSize_ = size;
  viewport_.reset();
  if (video_)
    video_->setScaleMode(platform::media::VideoSurfaceWidget::ScaleMode::Fit);
  layoutFit();
}

void HLVWindowContent::layoutFit() {
  if (!screenView_ || scroll_)
    return;
  if (fitSize_) {
    // Width and height are clipped separately: 1920x1080 in a 1600x1200 content becomes 1600x1080
    // at (0, 60).
    const QSize s = fitSize_->boundedTo(size());
    screenView_->setGeometry(
        QRect(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s));
  } else {
    screenView_->setGeometry(rect());
  }
}

void HLVWindowContent::showOriginal(QSize remote,
                                    bool horizontalBar,
                                    bool verticalBar,
                                    std::optional<QRect> viewport) {
  if (!screenView_)
    return;
  detachFromScroll();
  fitSize_.reset();
  viewport_ = viewport;
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("originalSizeScrollView"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(horizontalBar ? Qt::ScrollBarAsNeeded
                                                     : Qt::ScrollBarAlwaysOff);
  scroll->setVerticalScrollBarPolicy(verticalBar ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
  scroll->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  scroll->setStyleSheet(QStringLiteral("QScrollArea { background: black; }"));
  scroll->setWidgetResizable(false);
  QStyle* overlay = overlayScrollBarStyle();
  scroll->setStyle(overlay);
  scroll->horizontalScrollBar()->setStyle(overlay);
  scroll->verticalScrollBar()->setStyle(overlay);
  // The scroll area is not widget-resizable, so the view keeps this size and anything beyond the
  // viewport is scrolled.
  screenView_->setGeometry(QRect(QPoint(0, 0), remote));
  scroll->setWidget(screenView_);
  scroll->setGeometry(viewport_.value_or(rect()));
  scroll->show();
  scroll_ = scroll;
  if (video_)
    video_->setScaleMode(platform::media::VideoSurfaceWidget::ScaleMode::Original);
}

void HLVWindowContent::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (scroll_) {
    // A given viewport stays fixed when the content resizes; without one the scroll area follows
    // the content.
    scroll_->setGeometry(viewport_.value_or(rect()));
  } else {
    layoutFit();
  }
}

void HLVWindowContent::paintEvent(QPaintEvent*) {
  QPainter(this).fillRect(rect(), Qt::black);
}

}  // namespace session
