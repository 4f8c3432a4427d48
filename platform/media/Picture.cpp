/*
 * Wraps one AVFrame and frees it with the last shared reference. A picture comes either from
 * create(), which allocates blank planes, or from adopt(), which takes over a decoded frame; both
 * check the frame first, so the accessors use it without a null check.
 */
#include "platform/media/Picture.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

namespace platform::media {

Picture::Picture(AVFrame* frame) : frame_(frame) {}

Picture::~Picture() {
  av_frame_free(&frame_);
}

int Picture::width() const {
  return frame_->width;
}

int Picture::height() const {
  return frame_->height;
}

const uint8_t* Picture::data(int plane) const {
  // A plane outside 0 to 2 gives null here and a stride of 0 below.
  return (plane >= 0 && plane < kPlaneCount) ? frame_->data[plane] : nullptr;
}

int Picture::stride(int plane) const {
  return (plane >= 0 && plane < kPlaneCount) ? frame_->linesize[plane] : 0;
}

uint8_t* Picture::mutableData(int plane) {
  return (plane >= 0 && plane < kPlaneCount) ? frame_->data[plane] : nullptr;
}

std::shared_ptr<Picture> Picture::create(int width, int height) {
  if (width <= 0 || height <= 0) {
    return nullptr;
  }
  AVFrame* frame = av_frame_alloc();
  if (!frame) {
    return nullptr;
  }
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = width;
  frame->height = height;
  // Alignment 0 lets libavutil choose, so a stride can exceed the plane's width: step through rows
  // by stride().
  if (av_frame_get_buffer(frame, 0) < 0) {
    av_frame_free(&frame);
    return nullptr;
  }
  return std::shared_ptr<Picture>(new Picture(frame));
}

std::shared_ptr<const Picture> Picture::adopt(AVFrame* frame) {
  if (!frame) {
    return nullptr;
  }
  // The full-range variant has the same layout; the converter treats every picture as
  // video range, as the display side expects.
  const bool planar420 =
      frame->format == AV_PIX_FMT_YUV420P || frame->format == AV_PIX_FMT_YUVJ420P;
  // The frame is owned from here on even when it is refused, so the caller must not free it again.
  if (!planar420 || frame->width <= 0 || frame->height <= 0 || !frame->data[0] || !frame->data[1] ||
      !frame->data[2]) {
    av_frame_free(&frame);
    return nullptr;
  }
  return std::shared_ptr<const Picture>(new Picture(frame));
}

}  // namespace platform::media
