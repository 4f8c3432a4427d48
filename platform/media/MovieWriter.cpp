/*
 * Turns timed QImages into an H.264 QuickTime movie with FFmpeg's libraries. create() sets up
 * muxer, encoder, one reusable frame and a pixel converter in an Impl; append() converts a picture
 * into that frame, sends it to the encoder and lets drain() pass the resulting packets to the
 * muxer. finish() flushes the encoder, writes the trailer and closes the file, after which
 * append() refuses pictures. Times must rise strictly between pictures, and nothing here locks the
 * shared state.
 */
#include "platform/media/MovieWriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <cstring>

namespace platform::media {

namespace {

// Presentation times in milliseconds.
constexpr AVRational kTimeBase{1, 1000};

std::string avError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

}  // namespace

// Owns the FFmpeg objects. create() fills it step by step, so the destructor must cope with
// members that are still null when a step fails.
struct MovieWriter::Impl {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVStream* stream = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  SwsContext* scaler = nullptr;
  int width = 0, height = 0;
  // Time in milliseconds of the last picture taken; -1 lets the first one be at 0.
  std::int64_t lastAt = -1;
  std::int64_t lastStep = 0;
  int frames = 0;
  bool headerWritten = false;
  bool finished = false;

  // A trailer is valid only after a header and only once, hence the two flags. It needs pb open,
  // so closing comes after it. finish() leaves pb null, which makes a second close harmless.
  ~Impl() {
    if (format && headerWritten && !finished)
      av_write_trailer(format);
    if (format && !(format->oformat->flags & AVFMT_NOFILE))
      avio_closep(&format->pb);
    avformat_free_context(format);
    avcodec_free_context(&codec);
    av_frame_free(&frame);
    av_packet_free(&packet);
    sws_freeContext(scaler);
  }

  // Writes every packet the encoder has ready; false on a write error. The muxer holds the
  // pictures of the fragment being filled; each whole fragment is flushed to the file, so a
  // movie whose writer never finished (the process killed) plays up to its last fragment.
  bool drain() {
    for (;;) {
      const int r = avcodec_receive_packet(codec, packet);
      // EAGAIN means the encoder wants another picture, EOF that it is empty after finish() sent
      // the null frame; both end the loop normally.
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) {
        if (format->pb)
          avio_flush(format->pb);
        return true;
      }
      if (r < 0)
        return false;
      // The next picture's time is not known yet, so the previous gap stands in: pictures at 0,
      // 250 and 600 give the third 350 ms. The first gets 250, one picture at 4 a second.
      if (packet->duration <= 0)
        packet->duration = lastStep > 0 ? lastStep : 250;
      // avformat_write_header may replace the stream's time base, so milliseconds are converted to
      // whatever it chose.
      av_packet_rescale_ts(packet, kTimeBase, stream->time_base);
      packet->stream_index = stream->index;
      const int w = av_interleaved_write_frame(format, packet);
      av_packet_unref(packet);
      if (w < 0)
        return false;
    }
  }
};

MovieWriter::MovieWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MovieWriter::~MovieWriter() = default;

std::unique_ptr<MovieWriter> MovieWriter::create(const std::string& path,
                                                 int width,
                                                 int height,
                                                 std::string* error) {
  auto fail = [error](const std::string& why) -> std::unique_ptr<MovieWriter> {
    if (error)
      *error = why;
    return nullptr;
  };
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384)
    return fail("no usable picture size");
  auto impl = std::make_unique<Impl>();
  impl->width = width;
  impl->height = height;
  // QuickTime movie, whatever the name's extension says.
  if (avformat_alloc_output_context2(&impl->format, nullptr, "mov", path.c_str()) < 0 ||
      !impl->format)
    return fail("no movie muxer");
  const AVCodec* encoder = avcodec_find_encoder_by_name("libx264");
  if (!encoder)
    encoder = avcodec_find_encoder(AV_CODEC_ID_H264);
  if (!encoder)
    return fail("no H.264 encoder");
  impl->stream = avformat_new_stream(impl->format, nullptr);
  impl->codec = avcodec_alloc_context3(encoder);
  if (!impl->stream || !impl->codec)
    return fail("out of memory");
  AVCodecContext* c = impl->codec;
  // 4:2:0 chroma needs even sizes: 641 becomes 642, 640 stays 640.
  c->width = (width + 1) & ~1;
  c->height = (height + 1) & ~1;
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  c->time_base = kTimeBase;
  c->framerate = AVRational{4, 1};
  c->gop_size = 40;
  c->max_b_frames = 0;
  // A recording runs beside the session's own decoding: two threads are enough at 4 pictures
  // a second and keep the encoder's memory small.
  c->thread_count = 2;
  // Must be set before avcodec_open2, so that the encoder puts its parameter sets in extradata,
  // which is then copied to the stream.
  if (impl->format->oformat->flags & AVFMT_GLOBALHEADER)
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  // Results are ignored, as an encoder other than libx264 may not know these options. With x264,
  // zerolatency returns each picture's packet without lookahead delay.
  av_opt_set(c->priv_data, "preset", "veryfast", 0);
  av_opt_set(c->priv_data, "tune", "zerolatency", 0);
  if (int r = avcodec_open2(c, encoder, nullptr); r < 0)
    return fail("encoder: " + avError(r));
  if (avcodec_parameters_from_context(impl->stream->codecpar, c) < 0)
    return fail("stream parameters");
  impl->stream->time_base = kTimeBase;
  if (!(impl->format->oformat->flags & AVFMT_NOFILE)) {
    if (int r = avio_open(&impl->format->pb, path.c_str(), AVIO_FLAG_WRITE); r < 0)
      return fail("cannot create " + path + ": " + avError(r));
  }
  // A fragmented movie: an empty index up front, then one self-describing fragment per
  // second of pictures. The trailer only adds a fragment index; without it the movie is
  // still whole up to its last fragment.
  AVDictionary* options = nullptr;
  av_dict_set(&options, "movflags", "+empty_moov+default_base_moof", 0);
  av_dict_set(&options, "frag_duration", "1000000", 0);
  const int header = avformat_write_header(impl->format, &options);
  av_dict_free(&options);
  if (header < 0)
    return fail("movie header: " + avError(header));
  impl->headerWritten = true;

  impl->frame = av_frame_alloc();
  impl->packet = av_packet_alloc();
  if (!impl->frame || !impl->packet)
    return fail("out of memory");
  impl->frame->format = c->pix_fmt;
  impl->frame->width = c->width;
  impl->frame->height = c->height;
  if (av_frame_get_buffer(impl->frame, 0) < 0)
    return fail("out of memory");
  // Black, so that the padding column or row stays black.
  std::memset(impl->frame->data[0], 16,
              static_cast<std::size_t>(impl->frame->linesize[0]) * c->height);
  for (int p = 1; p < 3; ++p)
    std::memset(impl->frame->data[p], 128,
                static_cast<std::size_t>(impl->frame->linesize[p]) * (c->height / 2));
  // Source and target both have the unpadded size, so this changes only the pixel format.
  // Format_RGB32 lies in memory as B, G, R, X on little-endian machines.
  impl->scaler = sws_getContext(width, height, AV_PIX_FMT_BGRA, width, height,
                                AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!impl->scaler)
    return fail("no converter");
  return std::unique_ptr<MovieWriter>(new MovieWriter(std::move(impl)));
}

bool MovieWriter::append(const QImage& picture, std::chrono::milliseconds at) {
  Impl& m = *impl_;
  if (m.finished || picture.isNull() || at.count() <= m.lastAt)
    return false;
  QImage image = picture.convertToFormat(QImage::Format_RGB32);
  if (image.width() != m.width || image.height() != m.height)
    image = image.scaled(m.width, m.height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  // The encoder may still hold a reference to the frame's buffer; the frame then gets its own
  // copy, padding included, so a picture in use is not overwritten.
  if (av_frame_make_writable(m.frame) < 0)
    return false;
  const std::uint8_t* source[1] = {image.constBits()};
  const int sourceStride[1] = {static_cast<int>(image.bytesPerLine())};
  sws_scale(m.scaler, source, sourceStride, 0, m.height, m.frame->data, m.frame->linesize);
  m.frame->pts = at.count();
  if (m.lastAt >= 0)
    m.lastStep = at.count() - m.lastAt;
  m.lastAt = at.count();
  if (avcodec_send_frame(m.codec, m.frame) < 0)
    return false;
  ++m.frames;
  return m.drain();
}

bool MovieWriter::finish() {
  Impl& m = *impl_;
  if (m.finished)
    return true;
  bool ok = avcodec_send_frame(m.codec, nullptr) >= 0 && m.drain();
  // Runs even when draining failed; ok stands last so that && cannot skip the call.
  ok = av_write_trailer(m.format) >= 0 && ok;
  m.finished = true;
  if (!(m.format->oformat->flags & AVFMT_NOFILE))
    ok = avio_closep(&m.format->pb) >= 0 && ok;
  // A movie without pictures counts as a failure.
  return ok && m.frames > 0;
}

int MovieWriter::width() const {
  return impl_->width;
}
int MovieWriter::height() const {
  return impl_->height;
}
int MovieWriter::codedWidth() const {
  return impl_->codec->width;
}
int MovieWriter::codedHeight() const {
  return impl_->codec->height;
}
int MovieWriter::framesWritten() const {
  return impl_->frames;
}

}  // namespace platform::media
