#pragma once
// The widget that paints a VideoSurface on the GUI thread.
//
// Fit: the frame fills the widget (the window-sizing code chooses the widget's shape).
// Original: the frame at one host pixel per point from the top-left corner, for a widget
// inside a scroll area; the rest is black.
//
// Two painters: the software one draws the surface's RGB frames into the backing store
// with QPainter; the OpenGL one (a VideoGLView child filling the widget) converts the
// pictures' planes in a shader. HALVANE_VIDEO_PAINTER=gl|software picks one; the OpenGL
// painter is used only where an OpenGL context can be made. The choice is made once per
// process and logged.
#include <QWidget>
#include <atomic>
#include <memory>

#include "platform/media/VideoSurface.h"

namespace platform::media {

class VideoSurfaceWidget : public QWidget {
 public:
  enum class ScaleMode { Fit, Original };
  enum class Painter { Software, OpenGL };

  // The painter this process uses (chosen at the first call).
  static Painter painter();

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
  // The OpenGL painter, when chosen; it covers the whole widget.
  QWidget* glView_ = nullptr;
  ScaleMode mode_ = ScaleMode::Fit;
  // Set while a repaint request is posted, so a fast stream posts one, not one per frame.
  std::atomic<bool> repaintPosted_{false};
};

}  // namespace platform::media
