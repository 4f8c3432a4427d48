#pragma once
// A decoded picture: planar 4:2:0, 8 bits per sample (one Y plane, one Cb plane and one Cr
// plane at half width and half height). It shares the decoder's buffer instead of copying
// it; the buffer goes back to the decoder's pool when the last reference is dropped.
#include <cstdint>
#include <memory>

struct AVFrame;

namespace platform::media {

class Picture {
 public:
  static constexpr int kPlaneCount = 3;

  ~Picture();
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;

  int width() const;
  int height() const;
  // plane 0 = Y, 1 = Cb, 2 = Cr. Chroma planes have (width + 1) / 2 columns and
  // (height + 1) / 2 rows.
  const uint8_t* data(int plane) const;
  int stride(int plane) const;

  // A blank picture with writable planes, for code that makes pictures itself (tests,
  // benchmarks). Returns null for sizes that cannot be allocated.
  static std::shared_ptr<Picture> create(int width, int height);
  uint8_t* mutableData(int plane);

  // Takes ownership of a decoded frame. Returns null (and frees the frame) unless it is
  // 8-bit planar 4:2:0 with a usable size.
  static std::shared_ptr<const Picture> adopt(AVFrame* frame);

 private:
  explicit Picture(AVFrame* frame);
  AVFrame* frame_;
};

using PicturePtr = std::shared_ptr<const Picture>;

}  // namespace platform::media
