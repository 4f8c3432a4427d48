#pragma once
// The OpenGL painter of a VideoSurface: the decoded picture's three planes are uploaded as
// textures and turned into RGB by a fragment shader (BT.601, limited range) at the size the
// window shows, so no RGB copy of the picture is made on the CPU. Frames already in RGB (a
// monitor's part of the desktop) are drawn as they are.
//
// VideoSurfaceWidget makes one as its only child when the OpenGL painter is chosen.
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QOpenGLWidget>
#include <QSize>
#include <array>
#include <chrono>
#include <memory>

#include "platform/media/VideoSurface.h"

namespace platform::media {

class VideoGLView : public QOpenGLWidget, protected QOpenGLFunctions {
 public:
  explicit VideoGLView(std::shared_ptr<VideoSurface> surface, QWidget* parent = nullptr);
  ~VideoGLView() override;

  // Original: the frame at one host pixel per device pixel from the top-left corner;
  // otherwise it fills the view.
  void setOriginalSize(bool original);

 protected:
  void initializeGL() override;
  void paintGL() override;

 private:
  // Uploads `crop` of the picture's planes (the whole picture when null), from the even
  // pixel and row at or before its corner.
  void upload(const Picture& picture, const QRect& crop);
  void drawPlanes(const QSize& pictureSize);
  void noteShown();

  std::shared_ptr<VideoSurface> surface_;
  bool original_ = false;
  QOpenGLShaderProgram program_;
  bool ready_ = false;
  std::array<GLuint, 3> textures_{};
  QSize textureSize_;   // the planes' rectangle, in luma texels
  QPoint shownOrigin_;  // where the part shown starts in it
  QSize shownSize_;
  uint64_t uploadedSequence_ = 0;
  // The frame painted first by the last paint, reported as shown once it is swapped.
  uint64_t paintedTrace_ = 0;
  std::chrono::steady_clock::time_point paintStart_;
};

}  // namespace platform::media
