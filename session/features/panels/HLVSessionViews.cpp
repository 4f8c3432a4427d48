/*
 * Draws the small widgets of the session windows: a blurred overlay, panels filled with a gradient
 * or a flat colour, a window dragged by its background and a password field. The overlay keeps its
 * unfiltered backdrop, and a change of backdrop, radius or saturation rebuilds the filtered
 * picture from it, so painting only draws that picture and lays the tint over it. The overlay's
 * fade hands its removal from the session clock to the main queue, where the widget is touched
 * only after a check that it still exists.
 */
#include "session/features/panels/HLVSessionViews.h"

#include <QGraphicsOpacityEffect>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/dispatch/MainQueue.h"

namespace session {

namespace {
// One box pass along rows (horizontal) or columns, radius r, edges repeated.
void boxPass(QImage& img, int r, bool horizontal) {
  const int w = img.width();
  const int h = img.height();
  const int lines = horizontal ? h : w;
  const int len = horizontal ? w : h;
  // One line's results wait here until the whole line is done, because the running sums still read
  // original pixels behind and ahead of the current one.
  std::vector<QRgb> buf(static_cast<std::size_t>(len));
  for (int l = 0; l < lines; ++l) {
    auto at = [&](int i) -> QRgb& {
      auto* row = reinterpret_cast<QRgb*>(img.scanLine(horizontal ? l : i));
      return row[horizontal ? i : l];
    };
    long sum[4] = {0, 0, 0, 0};
    auto add = [&](QRgb p, int sign) {
      sum[0] += sign * qRed(p);
      sum[1] += sign * qGreen(p);
      sum[2] += sign * qBlue(p);
      sum[3] += sign * qAlpha(p);
    };
    // The window of pixel 0 reaches r pixels past the edge, and the clamp counts the edge pixel
    // for each of them. With r = 2 the first pixel is added three times, for -2, -1 and 0.
    for (int i = -r; i <= r; ++i)
      add(at(std::clamp(i, 0, len - 1)), 1);
    const int n = 2 * r + 1;
    for (int i = 0; i < len; ++i) {
      buf[static_cast<std::size_t>(i)] =
          qRgba(static_cast<int>(sum[0] / n), static_cast<int>(sum[1] / n),
                static_cast<int>(sum[2] / n), static_cast<int>(sum[3] / n));
      // The window slides by one subtraction and one addition, so a step costs the same for any r.
      // With r = 10, going from pixel 20 to 21 drops pixel 10 and takes in pixel 31.
      add(at(std::clamp(i - r, 0, len - 1)), -1);
      add(at(std::clamp(i + r + 1, 0, len - 1)), 1);
    }
    for (int i = 0; i < len; ++i)
      at(i) = buf[static_cast<std::size_t>(i)];
  }
}
}  // namespace

HLVBlurredView::HLVBlurredView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("HLVBlurredView"));
  // Mouse events go on to the widget underneath, so the overlay does not block a view in use.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setUp();
}

HLVBlurredView::~HLVBlurredView() {
  if (removal_)
    platform::dispatch::Clock::shared().cancel(removal_);
}

void HLVBlurredView::setUp() {
  blurRadius_ = 20;
  saturationFactor_ = 2;
  QColor grid(204, 204, 204);
  grid.setAlphaF(0.7f);
  setTintColor(grid);
  resetFilters();
}

void HLVBlurredView::setTintColor(const QColor& colour) {
  if (colour.isValid())
    tintColor_ = colour;
  update();
}

void HLVBlurredView::setBlurRadius(float radius) {
  blurRadius_ = radius;
  resetFilters();
}

void HLVBlurredView::setSaturationFactor(float factor) {
  saturationFactor_ = factor;
  resetFilters();
}

void HLVBlurredView::setCornerRadius(float radius) {
  cornerRadius_ = std::max(0.0f, radius);
  update();
}

void HLVBlurredView::setBackdrop(const QImage& picture) {
  backdrop_ = picture;
  resetFilters();
}

void HLVBlurredView::setBackdropFrom(QWidget* behind) {
  if (!behind)
    return;
  // grab() takes its area in the coordinates of the grabbed widget, so this view's corner is
  // mapped through global coordinates; the two need not be parent and child.
  const QPoint topLeft = behind->mapFromGlobal(mapToGlobal(QPoint(0, 0)));
  setBackdrop(behind->grab(QRect(topLeft, size())).toImage());
}

QImage HLVBlurredView::saturate(const QImage& picture, float factor) {
  QImage out = picture.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < out.height(); ++y) {
    // The conversion may share its pixels with the argument when the format already fits; the
    // non-const scanLine detaches them, so the caller's picture stays as it was.
    auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < out.width(); ++x) {
      const QRgb p = row[x];
      // Rec. 709 luma, as colour controls use.
      const double luma = 0.2125 * qRed(p) + 0.7154 * qGreen(p) + 0.0721 * qBlue(p);
      // The factor scales a channel's distance from the luma: 0 gives grey, 1 keeps the colour.
      // For (200, 100, 100) the luma is 121.25, and a factor of 2 takes red to 278.75, cut to 255,
      // and green to 78.75, rounded to 79.
      auto mix = [&](int c) {
        return std::clamp(static_cast<int>(std::lround(luma + (c - luma) * factor)), 0, 255);
      };
      row[x] = qRgba(mix(qRed(p)), mix(qGreen(p)), mix(qBlue(p)), qAlpha(p));
    }
  }
  return out;
}

QImage HLVBlurredView::blur(const QImage& picture, float radius) {
  QImage out = picture.convertToFormat(QImage::Format_ARGB32);
  if (out.isNull() || radius <= 0)
    return out;
  // Three box passes of this width come close to a Gaussian of that standard deviation;
  // a radius above the picture's size blurs no further.
  const int r = std::clamp(static_cast<int>(std::lround(radius / 2.0)), 1,
                           std::max(1, std::max(out.width(), out.height())));
  // Each pass blurs the result of the one before, which is what smooths the flat box shape. At the
  // default radius of 20, r is 10 and a box spans 21 pixels.
  for (int pass = 0; pass < 3; ++pass) {
    boxPass(out, r, true);
    boxPass(out, r, false);
  }
  return out;
}

void HLVBlurredView::resetFilters() {
  // Colour controls first, then the blur.
  filtered_ =
      backdrop_.isNull() ? QImage() : blur(saturate(backdrop_, saturationFactor_), blurRadius_);
  update();
}

void HLVBlurredView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (cornerRadius_ > 0) {
    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(rect()), cornerRadius_, cornerRadius_);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipPath(rounded);
  }
  // Without a backdrop only the tint is painted. The picture is stretched to the widget, so after
  // a resize the old one is scaled until a new backdrop is set.
  if (!filtered_.isNull())
    painter.drawImage(rect(), filtered_);
  // The tint goes on last and mixes by its alpha: at 0.7, a backdrop channel of 100 under a tint
  // of 204 shows as about 173.
  painter.fillRect(rect(), tintColor_);
}

void HLVBlurredView::fadeInfadeOutAnimationWithCompletion(std::function<void()> completion) {
  if (!opacity_) {
    opacity_ = new QGraphicsOpacityEffect(this);
    setGraphicsEffect(opacity_);
  }
  // On a repeated call the old animation goes first, so that two never drive the same opacity.
  delete animation_;
  animation_ = new QPropertyAnimation(opacity_, "opacity", this);
  animation_->setObjectName(QStringLiteral("animateOpacity"));
  animation_->setDuration(1000);
  animation_->setStartValue(0.0);
  animation_->setEndValue(1.0);
  animation_->start();
  auto& clock = platform::dispatch::Clock::shared();
  // A removal left from an earlier call would take the view away before the new four seconds are
  // over.
  if (removal_)
    clock.cancel(removal_);
  QPointer<HLVBlurredView> self(this);
  removal_ = clock.schedule(std::chrono::seconds(4), false, [self, completion] {
    // Widgets may be changed only on the GUI thread, hence the hop from the clock. The completion
    // stands outside the check on the view, so it runs even when the view was destroyed in
    // between.
    platform::dispatch::MainQueue::shared().async([self, completion] {
      if (self) {
        self->removal_ = 0;
        self->hide();
        self->setParent(nullptr);
        self->deleteLater();
      }
      if (completion)
        completion();
    });
  });
}

void paintSessionGradient(QWidget& view, const QRect& area) {
  QPainter painter(&view);
  QLinearGradient gradient(area.bottomLeft(), area.topLeft());
  gradient.setColorAt(0, QColor(0, 113, 188));
  gradient.setColorAt(1, QColor(0, 95, 158));
  painter.fillRect(area, gradient);
}

void HLVMainPanelColorView::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  paintSessionGradient(*this, rect());
}

void GradientView::paintEvent(QPaintEvent*) {
  paintSessionGradient(*this, rect());
}

QColor HLVPushStyleView::fillColor() {
  const double c = std::min(1.0, 289.0 / 255.0);
  return QColor::fromRgbF(static_cast<float>(c), static_cast<float>(c), static_cast<float>(c));
}

void HLVPushStyleView::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  QPainter painter(this);
  // A flat colour needs only the exposed part filled; the gradients cover the whole rect, so that
  // their colours depend on the widget's height and not on the part being repainted.
  painter.fillRect(event->rect(), fillColor());
}

HLVSplitCustomView::HLVSplitCustomView(Qt::Orientation orientation, QWidget* parent)
    : QSplitter(orientation, parent) {
  setHandleWidth(0);
}

CustomHostKeyWindow::CustomHostKeyWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
  setFocusPolicy(Qt::StrongFocus);
}

void CustomHostKeyWindow::mousePressEvent(QMouseEvent* event) {
  // The offset is taken from the frame's corner because move() places a window by its frame. A
  // press at (510, 320) on a frame at (500, 300) stores (10, 20); dragging to (560, 400) then
  // moves the frame to (550, 380).
  if (event->button() == Qt::LeftButton)
    dragOffset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
  QWidget::mousePressEvent(event);
}

void CustomHostKeyWindow::mouseMoveEvent(QMouseEvent* event) {
  // A move event carries no button of its own, so the held buttons are asked instead.
  if (event->buttons() & Qt::LeftButton)
    move(event->globalPosition().toPoint() - dragOffset_);
  QWidget::mouseMoveEvent(event);
}

HLVCustomTextField::HLVCustomTextField(QWidget* parent) : QLineEdit(parent) {
  setEchoMode(QLineEdit::Password);
}

bool HLVCustomTextField::resignFirstResponder() {
  QPointer<HLVCustomTextField> self(this);
  // The work waits until the focus event has been handled, and the field may be destroyed by then,
  // hence the guarded pointer.
  platform::dispatch::MainQueue::shared().async([self] {
    if (!self)
      return;
    self->updateGeometry();
    self->update();
    if (self->text().isEmpty()) {
      // Setting an empty text over an empty one would change nothing, so a space goes in first.
      // Listeners to textChanged see both steps.
      self->setText(QStringLiteral(" "));
      self->setText(QString());
    }
  });
  return true;
}

void HLVCustomTextField::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  resignFirstResponder();
}

}  // namespace session
