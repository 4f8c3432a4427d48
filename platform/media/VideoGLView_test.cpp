#include "platform/media/VideoGLView.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <QApplication>
#include <QOpenGLContext>
#include <QOpenGLWidget>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/media/FrameConverter.h"
#include "platform/media/VideoSurface.h"

namespace platform::media {
namespace {

bool canMakeContext() {
  // Kept loaded at exit, so that what the driver keeps for the process is told by name.
  for (const char* driver : {"libGLX_mesa.so.0", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"}) {
    dlopen(driver, RTLD_NOW | RTLD_NODELETE);
  }
  QOpenGLContext context;
  return context.create();
}

// Chroma that changes sharply from sample to sample, so that half a sample shows.
PicturePtr noise(int width, int height) {
  auto picture = Picture::create(width, height);
  for (int plane = 0; plane < Picture::kPlaneCount; ++plane) {
    const int rows = plane == 0 ? height : (height + 1) / 2;
    const int columns = plane == 0 ? width : (width + 1) / 2;
    for (int y = 0; y < rows; ++y) {
      for (int x = 0; x < columns; ++x) {
        picture->mutableData(plane)[y * picture->stride(plane) + x] = static_cast<uint8_t>(
            plane == 0 ? 60 + (x * 7 + y * 3) % 120 : 40 + (x * 97 + y * 57 + plane * 31) % 180);
      }
    }
  }
  return picture;
}

// The OpenGL painter showing a monitor's part of the host desktop at one host pixel per
// device pixel: each pixel is the colour the whole picture has there (converted once on the
// CPU; the shader's arithmetic differs from libswscale's by a level or two).
TEST(VideoGLView, PartAtAnOddOffsetShowsThePixelsOfTheWholePicture) {
  if (!canMakeContext()) {
    GTEST_SKIP() << "no OpenGL context on this platform (the xcb run has one)";
  }
  const PicturePtr picture = noise(96, 64);
  FrameConverter converter;
  const QImage whole = converter.convert(*picture);
  ASSERT_FALSE(whole.isNull());
  struct Case {
    const char* what;
    QRect crop;
  };
  for (const Case& c : {Case{"even", {32, 8, 40, 30}}, Case{"odd x", {33, 8, 40, 30}},
                        Case{"odd y", {32, 9, 40, 30}}, Case{"odd x and y", {33, 9, 41, 31}}}) {
    SCOPED_TRACE(c.what);
    auto surface = std::make_shared<VideoSurface>();
    surface->setConvertsPictures(false);
    QWidget top;
    top.resize(c.crop.size());
    auto* view = new VideoGLView(surface, &top);
    view->setOriginalSize(true);
    view->resize(c.crop.size());
    top.show();
    surface->enqueue(picture, c.crop);
    const QImage shown = view->grabFramebuffer();
    ASSERT_FALSE(shown.isNull());
    ASSERT_GE(shown.width(), c.crop.width());
    ASSERT_GE(shown.height(), c.crop.height());
    int worst = 0;
    for (int y = 0; y < c.crop.height(); ++y) {
      for (int x = 0; x < c.crop.width(); ++x) {
        const QRgb a = shown.pixel(x, y);
        const QRgb b = whole.pixel(c.crop.x() + x, c.crop.y() + y);
        worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                          std::abs(qBlue(a) - qBlue(b))});
      }
    }
    EXPECT_LE(worst, 3);
  }
}

}  // namespace
}  // namespace platform::media
