#pragma once
// A movie file of H.264 pictures in a fragmented QuickTime container (libavformat's "mov"
// muxer, one fragment per second; libx264 through libavcodec, RGB to yuv420p by libswscale).
// A movie that is never finished still plays up to its last whole fragment. 4:2:0 needs even sizes: an odd
// width or height is padded by one black column or row. Pictures of another size are scaled
// to the movie's. One thread at a time.
#include <QImage>
#include <chrono>
#include <memory>
#include <string>

namespace platform::media {

class MovieWriter {
 public:
  ~MovieWriter();
  MovieWriter(const MovieWriter&) = delete;
  MovieWriter& operator=(const MovieWriter&) = delete;

  // Creates the file for pictures of width x height; nullptr (and error) when the file or
  // the encoder cannot be made.
  static std::unique_ptr<MovieWriter> create(const std::string& path,
                                             int width,
                                             int height,
                                             std::string* error = nullptr);

  // Appends one picture shown from `at` (time since the movie's start). A time not after
  // the previous picture's is refused.
  bool append(const QImage& picture, std::chrono::milliseconds at);
  // Ends the movie: the encoder's last pictures, the last fragment, then the fragment index.
  // false when it could not be written.
  bool finish();

  int width() const;   // the pictures' size as given
  int height() const;
  int codedWidth() const;  // padded to even
  int codedHeight() const;
  int framesWritten() const;

 private:
  struct Impl;
  explicit MovieWriter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::media
