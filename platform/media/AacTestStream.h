/*
 * Samples are computed as float planes, pushed through the encoder one codec frame at a time, and
 * each packet that comes out becomes one byte vector. encodeTone gives those packets bare;
 * encodeToneAdts passes the same packets through adtsFrame, which puts a 7-byte header before
 * each, so a decoder can read rate, channels and length from the bytes alone. The functions share
 * no state, and every call opens and frees its own encoder.
 */
#pragma once
// AAC made in the test itself with libavcodec's own encoder: a sine tone as ADTS frames
// (or raw frames, as a major-7 host sends them), for the sound tests, fuzz seeds and the
// benchmark.
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

namespace platform::media::test {

// The position in the table is the sampling frequency index that ADTS stores in four bits: 24000
// gives 6.
inline int adtsRateIndex(int rate) {
  static constexpr int rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                  22050, 16000, 12000, 11025, 8000,  7350};
  for (int i = 0; i < 13; ++i)
    if (rates[i] == rate)
      return i;
  // A rate outside the table gets index 4, the one for 44100.
  return 4;
}

inline std::vector<std::uint8_t> adtsFrame(const std::vector<std::uint8_t>& raw,
                                           int rate,
                                           int channels) {
  // The ADTS length field counts the header too, and has 13 bits, so a frame with its header must
  // stay below 8192 bytes.
  const std::uint32_t length = static_cast<std::uint32_t>(raw.size()) + 7;
  const int index = adtsRateIndex(rate);
  // The bytes are the sync word without a checksum, then AAC LC, rate index and channels, then the
  // length split over three bytes. For 200 raw bytes at 44100 stereo the length is 207, and bytes
  // two to five come out as 0x50, 0x80, 0x19, 0xFF.
  std::vector<std::uint8_t> out = {
      0xFF,
      0xF1,
      static_cast<std::uint8_t>((1 << 6) | (index << 2) | ((channels >> 2) & 1)),
      static_cast<std::uint8_t>(((channels & 3) << 6) | ((length >> 11) & 3)),
      static_cast<std::uint8_t>((length >> 3) & 0xFF),
      static_cast<std::uint8_t>(((length & 7) << 5) | 0x1F),
      0xFC};
  out.insert(out.end(), raw.begin(), raw.end());
  return out;
}

// Raw AAC LC frames of `seconds` of a `hz` sine.
inline std::vector<std::vector<std::uint8_t>> encodeTone(int rate,
                                                         int channels,
                                                         double seconds,
                                                         double hz = 440.0) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (!codec)
    throw std::runtime_error("no AAC encoder");
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->sample_rate = rate;
  ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
  av_channel_layout_default(&ctx->ch_layout, channels);
  ctx->bit_rate = 64000 * channels;
  if (avcodec_open2(ctx, codec, nullptr) < 0)
    throw std::runtime_error("AAC encoder did not open");
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  std::vector<std::vector<std::uint8_t>> frames;
  // One send may yield no packet or several, so this takes packets until the encoder has none
  // ready. The bytes are copied because the unref drops the packet's data.
  auto drain = [&] {
    while (avcodec_receive_packet(ctx, packet) == 0) {
      frames.emplace_back(packet->data, packet->data + packet->size);
      av_packet_unref(packet);
    }
  };
  const long total = static_cast<long>(seconds * rate);
  long at = 0;
  // Only whole codec frames are sent, so the tone may run past `seconds`: with 1024 samples a
  // frame, 22050 samples take 22 frames.
  while (at < total) {
    frame->nb_samples = ctx->frame_size;
    frame->format = ctx->sample_fmt;
    av_channel_layout_copy(&frame->ch_layout, &ctx->ch_layout);
    av_frame_get_buffer(frame, 0);
    for (int c = 0; c < channels; ++c) {
      auto* dst = reinterpret_cast<float*>(frame->data[c]);
      // The phase comes from the absolute sample position, so the sine runs on unbroken across
      // frames.
      for (int i = 0; i < ctx->frame_size; ++i)
        dst[i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * hz * double(at + i) / rate));
    }
    frame->pts = at;
    at += ctx->frame_size;
    avcodec_send_frame(ctx, frame);
    av_frame_unref(frame);
    drain();
  }
  // A null frame ends the stream and makes the encoder give up the packets it still holds back.
  avcodec_send_frame(ctx, nullptr);
  drain();
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
  return frames;
}

inline std::vector<std::vector<std::uint8_t>> encodeToneAdts(int rate,
                                                             int channels,
                                                             double seconds) {
  auto frames = encodeTone(rate, channels, seconds);
  for (auto& f : frames)
    f = adtsFrame(f, rate, channels);
  return frames;
}

}  // namespace platform::media::test
