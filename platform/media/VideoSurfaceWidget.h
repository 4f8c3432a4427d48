#pragma once
// The widget that paints a VideoSurface on the GUI thread.
//
// Fit: the frame fills the widget (the window-sizing code chooses the widget's shape).
// Original: the frame at one host pixel per point from the top-left corner, for a widget
// inside a scroll area; the rest is black.
#include <QWidget>
#include <atomic>
#include <memory>

#include "platform/media/VideoSurface.h"

namespace platform::media {

class VideoSurfaceWidget : public QWidget {
 public:
  enum class ScaleMode { Fit, Original };

  explicit VideoSurfaceWidget(std::shared_ptr<VideoSurface> surface, QWidget* parent = nullptr);
  ~VideoSurfaceWidget() override;

  void setScaleMode(ScaleMode mode);
  ScaleMode scaleMode() const { return mode_; }
  const std::shared_ptr<VideoSurface>& surface() const { return surface_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void updateTargetSize();

  std::shared_ptr<VideoSurface> surface_;
  ScaleMode mode_ = ScaleMode::Fit;
  // Set while a repaint request is posted, so a fast stream posts one, not one per frame.
  std::atomic<bool> repaintPosted_{false};
};

}  // namespace platform::media
