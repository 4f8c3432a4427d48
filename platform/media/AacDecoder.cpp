/*
 * Splits a byte stream into ADTS frames and turns single frames into interleaved float samples
 * through libavcodec. The two halves meet only in the caller: parseBytes() hands whole frames to a
 * callback, and decode() takes a frame from whoever holds one. Framing state lives in pending_ and
 * format_, decoding state in codec_, and packet_ and frame_ are reused from one decode to the
 * next. The codec is opened by the first decode, so a decoder used only for framing never opens
 * one.
 */
#include "platform/media/AacDecoder.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

namespace platform::media {
namespace {

// Indexed by the header's 4-bit rate index, so the order is fixed. Indexes 13 to 15 have no entry
// and make the header implausible.
constexpr int kSampleRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                22050, 16000, 12000, 11025, 8000,  7350};
constexpr std::size_t kMinHeader = 7;
// Decoded samples of one frame are at most 2048 per channel (HE-AAC); more channels than
// eight are not AAC's channel configurations.
constexpr int kMaxChannels = 8;

}  // namespace

// Leaves header untouched when it returns false. For FF F9 50 80 0D 7F FC the rate index is (0x50
// >> 2) & 15 = 4, or 44100 Hz, the channel configuration is 0x80 >> 6 = 2, and the length is (0x0D
// << 3) + (0x7F >> 5) = 104 + 3 = 107.
bool parseAdtsHeader(std::span<const std::uint8_t> b, AdtsHeader& header) {
  if (b.size() < kMinHeader)
    return false;
  // The mask leaves out the MPEG version bit (0x08) and the protection bit (0x01), so both
  // versions pass, with or without a CRC.
  if (b[0] != 0xFF || (b[1] & 0xF6) != 0xF0)  // sync word, layer 0
    return false;
  const bool protectionAbsent = b[1] & 0x01;
  const int rateIndex = (b[2] >> 2) & 0x0F;
  const int channelConfig = ((b[2] & 0x01) << 2) | (b[3] >> 6);
  const std::uint32_t frameLength = ((b[3] & 0x03u) << 11) | (b[4] << 3) | (b[5] >> 5);
  const std::uint32_t headerLength = protectionAbsent ? 7 : 9;
  // Configuration 0 gives no channel count to report. A frame must be longer than its header,
  // which also guarantees that parseBytes() moves forward on every accepted frame.
  if (rateIndex >= static_cast<int>(std::size(kSampleRates)) || channelConfig == 0 ||
      frameLength <= headerLength)
    return false;
  // Configurations 1 to 6 equal their channel count, but 7 stands for eight channels.
  header.format = {kSampleRates[rateIndex], channelConfig == 7 ? 8 : channelConfig};
  header.frameLength = frameLength;
  header.headerLength = headerLength;
  return true;
}

// A failed allocation is not reported here; openCodec() checks both pointers and makes decode()
// return false.
AacDecoder::AacDecoder(PropertyCallback onFormat, PacketsCallback onPacket)
    : onFormat_(std::move(onFormat)), onPacket_(std::move(onPacket)) {
  packet_ = av_packet_alloc();
  frame_ = av_frame_alloc();
}

AacDecoder::~AacDecoder() {
  avcodec_free_context(&codec_);
  av_packet_free(&packet_);
  av_frame_free(&frame_);
}

// On failure codec_ is null again, so the next decode() tries once more.
bool AacDecoder::openCodec() {
  if (codec_)
    return true;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
  if (!codec || !packet_ || !frame_)
    return false;
  codec_ = avcodec_alloc_context3(codec);
  if (!codec_)
    return false;
  codec_->thread_count = 1;
  if (avcodec_open2(codec_, codec, nullptr) < 0) {
    avcodec_free_context(&codec_);
    return false;
  }
  return true;
}

// Walks pending_ with the cursor at and erases what was consumed once, after the loop, so spans
// given to callbacks stay valid while they run.
bool AacDecoder::parseBytes(std::span<const std::uint8_t> bytes, bool discontinuity) {
  if (discontinuity)
    pending_.clear();
  pending_.insert(pending_.end(), bytes.begin(), bytes.end());
  bool any = false;
  std::size_t at = 0;
  while (pending_.size() - at >= kMinHeader) {
    AdtsHeader header;
    if (!parseAdtsHeader(std::span(pending_).subspan(at), header)) {
      ++at;
      continue;
    }
    if (pending_.size() - at < header.frameLength)
      break;  // the rest of the frame comes with the next bytes
    // A default format_ has rate 0 and matches no parsed header, so the first frame is always
    // reported. format_ is set before the callback, which can therefore already read it through
    // format().
    if (!(header.format == format_)) {
      format_ = header.format;
      if (onFormat_)
        onFormat_(format_);
    }
    // The span points into pending_ and holds only during the call. The callback must copy what it
    // keeps and must not call parseBytes() or flush() on this decoder.
    if (onPacket_)
      onPacket_(std::span(pending_).subspan(at, header.frameLength));
    at += header.frameLength;
    any = true;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
  // A partial frame is kept, but never more than one frame's worth of bytes.
  if (pending_.size() > kMaxFrameLength)
    pending_.erase(pending_.begin(), pending_.end() - kMaxFrameLength);
  return any || !pending_.empty();
}

bool AacDecoder::decode(std::span<const std::uint8_t> frame,
                        std::vector<float>& out,
                        AudioFormat& format) {
  if (frame.empty() || frame.size() > kMaxFrameLength || !openCodec())
    return false;
  // Allocates the packet with the zeroed padding libavcodec requires after the data, which the
  // caller's span cannot promise.
  if (av_new_packet(packet_, static_cast<int>(frame.size())) < 0)
    return false;
  std::memcpy(packet_->data, frame.data(), frame.size());
  const int sent = avcodec_send_packet(codec_, packet_);
  // Done before the result is checked, so packet_ is empty for the next call on both paths.
  av_packet_unref(packet_);
  if (sent < 0)
    return false;
  bool got = false;
  // One packet may yield no frame or several, so this runs until libavcodec has no more to give;
  // without any usable frame decode() returns false.
  while (avcodec_receive_frame(codec_, frame_) == 0) {
    const int channels = frame_->ch_layout.nb_channels;
    const int samples = frame_->nb_samples;
    const auto fmt = static_cast<AVSampleFormat>(frame_->format);
    if (channels < 1 || channels > kMaxChannels || samples <= 0 ||
        (fmt != AV_SAMPLE_FMT_FLTP && fmt != AV_SAMPLE_FMT_FLT)) {
      av_frame_unref(frame_);
      continue;
    }
    // Taken from the decoded frame and not from the ADTS header, because HE-AAC can come out at
    // twice the header's rate.
    format = {frame_->sample_rate, channels};
    const std::size_t base = out.size();
    out.resize(base + static_cast<std::size_t>(samples) * channels);
    // Taken after resize(), which may move the buffer.
    float* dst = out.data() + base;
    if (fmt == AV_SAMPLE_FMT_FLT) {
      std::memcpy(dst, frame_->data[0], sizeof(float) * samples * channels);
    } else {
      // Planar input has one plane per channel. Sample 3 of channel 1 in stereo goes to 3 * 2 + 1
      // = 7.
      for (int c = 0; c < channels; ++c) {
        const auto* src = reinterpret_cast<const float*>(frame_->extended_data[c]);
        for (int i = 0; i < samples; ++i)
          dst[i * channels + c] = src[i];
      }
    }
    got = true;
    av_frame_unref(frame_);
  }
  return got;
}

// Clearing format_ makes the next whole frame report its format again, even an unchanged one. The
// codec stays open and only drops what it carried over from earlier frames.
void AacDecoder::flush() {
  pending_.clear();
  format_ = {};
  if (codec_)
    avcodec_flush_buffers(codec_);
}

}  // namespace platform::media
