#pragma once
// Small views of the session windows: the blurred overlay the monitor-switch hint is drawn
// on, the blue panel backgrounds, a light panel, a split view without a divider, a window
// moved by its background, a password field that redraws its placeholder, and the image
// resize the clipboard conversions use (HLVImageAdditions.h).
#include <QColor>
#include <QImage>
#include <QLineEdit>
#include <QPointer>
#include <QSplitter>
#include <QWidget>
#include <functional>

#include "platform/dispatch/Clock.h"
#include "session/features/panels/HLVImageAdditions.h"

class QGraphicsOpacityEffect;
class QPropertyAnimation;

namespace session {

// A blurred, saturated and tinted copy of what lies behind it (the picture it is given,
// normally the screen view's). It fades in over a second and goes after four.
class HLVBlurredView : public QWidget {
  Q_OBJECT
 public:
  explicit HLVBlurredView(QWidget* parent = nullptr);
  ~HLVBlurredView() override;

  // Back to the defaults: radius 20, saturation 2, the grid colour at 70 % as the tint.
  void setUp();
  QColor tintColor() const { return tintColor_; }
  // An invalid colour keeps the tint there is.
  void setTintColor(const QColor& colour);
  float blurRadius() const { return blurRadius_; }
  void setBlurRadius(float radius);
  float saturationFactor() const { return saturationFactor_; }
  void setSaturationFactor(float factor);
  // The forms an interface description sets.
  void setBlurRadiusNumber(double radius) { setBlurRadius(static_cast<float>(radius)); }
  void setSaturationFactorNumber(double factor) { setSaturationFactor(static_cast<float>(factor)); }
  // Rounds the corners of what the view shows (0: square).
  float cornerRadius() const { return cornerRadius_; }
  void setCornerRadius(float radius);

  // What lies behind the view; the filters run again on it.
  void setBackdrop(const QImage& picture);
  // The part of `behind` (normally the screen view) that this view covers, as it is drawn
  // now, becomes the backdrop.
  void setBackdropFrom(QWidget* behind);
  // Rebuilds the shown picture from the backdrop with the current filters.
  void resetFilters();
  QImage filtered() const { return filtered_; }

  // Fades in (opacity 0 to 1 over 1 s); 4 s after the call (on the session clock) the view
  // leaves its parent, then `completion` runs.
  void fadeInfadeOutAnimationWithCompletion(std::function<void()> completion);
  QPropertyAnimation* animation() const { return animation_; }

  // The filters, for any picture: saturation as a colour-controls filter does it, and a
  // Gaussian-like blur (three box passes).
  static QImage saturate(const QImage& picture, float factor);
  static QImage blur(const QImage& picture, float radius);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor tintColor_;
  float blurRadius_ = 20;
  float saturationFactor_ = 2;
  float cornerRadius_ = 0;
  QImage backdrop_;
  QImage filtered_;
  QGraphicsOpacityEffect* opacity_ = nullptr;
  QPropertyAnimation* animation_ = nullptr;
  platform::dispatch::Clock::TimerId removal_ = 0;
};

// The session's blue gradient, bottom to top.
void paintSessionGradient(QWidget& view, const QRect& area);

class HLVMainPanelColorView : public QWidget {
  Q_OBJECT
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class HLVMainPanelColorViewOne : public HLVMainPanelColorView {
  Q_OBJECT
 public:
  using HLVMainPanelColorView::HLVMainPanelColorView;
};

class GradientView : public QWidget {
  Q_OBJECT
 public:
  using QWidget::QWidget;
  // Kept for whoever sets them; the drawing is the session gradient.
  QColor startingColor;
  QColor endingColor;
  int angle = 0;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class HLVPushStyleView : public QWidget {
  Q_OBJECT
 public:
  using QWidget::QWidget;
  // The panel's fill: 289/255 per component, which is past full, so white.
  static QColor fillColor();

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class HLVSplitCustomView : public QSplitter {
  Q_OBJECT
 public:
  explicit HLVSplitCustomView(Qt::Orientation orientation, QWidget* parent = nullptr);
};

// A window that takes the keyboard and is moved by dragging its background.
class CustomHostKeyWindow : public QWidget {
  Q_OBJECT
 public:
  explicit CustomHostKeyWindow(QWidget* parent = nullptr);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  QPoint dragOffset_;
};

// A password field that, on losing the focus, redraws itself right after the event, and
// when empty sets " " and "" again so that its placeholder is drawn afresh.
class HLVCustomTextField : public QLineEdit {
  Q_OBJECT
 public:
  explicit HLVCustomTextField(QWidget* parent = nullptr);
  bool resignFirstResponder();

 protected:
  void focusOutEvent(QFocusEvent* event) override;
};

}  // namespace session
