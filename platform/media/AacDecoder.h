#pragma once
// AAC in ADTS framing (libavcodec): finds the frames in a byte stream, reports the stream's
// format once it is known and hands the frames over one at a time; decodes frames to
// interleaved 32-bit float samples.
//
// Framing state (a frame split over two calls) and decoder state are kept across calls;
// a discontinuity drops a partial frame, flush() resets both.
//
// Not thread-safe: one thread (or one serial queue) owns a decoder.
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace platform::media {

struct AudioFormat {
  int sampleRate = 0;
  int channels = 0;
  bool operator==(const AudioFormat&) const = default;
};

// One ADTS header (7 bytes, or 9 with CRC). Frames whose header is not plausible are not
// frames: the parser moves on by one byte.
struct AdtsHeader {
  AudioFormat format;
  std::uint32_t frameLength = 0;  // header included
  std::uint32_t headerLength = 0;
};
// Reads the header at the start of bytes (at least 7 of them).
bool parseAdtsHeader(std::span<const std::uint8_t> bytes, AdtsHeader& header);

class AacDecoder {
 public:
  // A frame longer than this is not believed: the 13-bit length field allows 8191.
  static constexpr std::size_t kMaxFrameLength = 8191;

  using PropertyCallback = std::function<void(const AudioFormat&)>;
  using PacketsCallback = std::function<void(std::span<const std::uint8_t> frame)>;

  AacDecoder(PropertyCallback onFormat, PacketsCallback onPacket);
  ~AacDecoder();
  AacDecoder(const AacDecoder&) = delete;
  AacDecoder& operator=(const AacDecoder&) = delete;

  // Feeds bytes; calls onFormat before the first frame and again whenever the format
  // changes, then onPacket for each whole frame. Junk between frames is skipped. Returns
  // false when the bytes held nothing usable (no frame, and only junk).
  bool parseBytes(std::span<const std::uint8_t> bytes, bool discontinuity);

  // Decodes one ADTS frame; appends interleaved samples to out and sets format to what
  // they are. False when the frame does not decode (nothing is appended).
  bool decode(std::span<const std::uint8_t> frame, std::vector<float>& out, AudioFormat& format);

  // Forgets any partial frame, the known format and the decoder's state.
  void flush();

  const AudioFormat& format() const { return format_; }

 private:
  bool openCodec();

  PropertyCallback onFormat_;
  PacketsCallback onPacket_;
  std::vector<std::uint8_t> pending_;
  AudioFormat format_;
  AVCodecContext* codec_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
};

}  // namespace platform::media
