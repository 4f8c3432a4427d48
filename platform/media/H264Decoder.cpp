#include "platform/media/H264Decoder.h"

#include <algorithm>
#include <cstring>

#include "platform/media/AnnexB.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/mem.h>
}

namespace platform::media {
namespace {

constexpr size_t kPadding = AV_INPUT_BUFFER_PADDING_SIZE;

// The decoder configuration record (avcC) with one SPS, one PPS and 4-byte NAL lengths,
// handed to libavcodec as extradata so that it reads length-prefixed access units.
std::vector<uint8_t> makeConfigurationRecord(std::span<const uint8_t> sps,
                                             std::span<const uint8_t> pps) {
  std::vector<uint8_t> record;
  record.reserve(11 + sps.size() + pps.size());
  record.push_back(1);
  record.push_back(sps[1]);  // profile
  record.push_back(sps[2]);  // constraint flags
  record.push_back(sps[3]);  // level
  record.push_back(0xfc | 3);
  record.push_back(0xe0 | 1);
  record.push_back(static_cast<uint8_t>(sps.size() >> 8));
  record.push_back(static_cast<uint8_t>(sps.size()));
  record.insert(record.end(), sps.begin(), sps.end());
  record.push_back(1);
  record.push_back(static_cast<uint8_t>(pps.size() >> 8));
  record.push_back(static_cast<uint8_t>(pps.size()));
  record.insert(record.end(), pps.begin(), pps.end());
  return record;
}

void putLength(uint8_t* out, size_t length) {
  out[0] = static_cast<uint8_t>(length >> 24);
  out[1] = static_cast<uint8_t>(length >> 16);
  out[2] = static_cast<uint8_t>(length >> 8);
  out[3] = static_cast<uint8_t>(length);
}

bool sameBytes(const std::vector<uint8_t>& a, std::span<const uint8_t> b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace

H264Decoder::H264Decoder() : packet_(av_packet_alloc()) {}

H264Decoder::~H264Decoder() {
  invalidate();
  av_packet_free(&packet_);
  av_buffer_unref(&buffer_);
}

void H264Decoder::invalidate() {
  avcodec_free_context(&context_);
}

H264Decoder::SessionResult H264Decoder::setParameterSets(std::span<const uint8_t> sps,
                                                         std::span<const uint8_t> pps,
                                                         bool forceNew) {
  // Compare the bytes: a new resolution or profile can keep the parameter sets' length.
  if (context_ && !forceNew && sameBytes(sps_, sps) && sameBytes(pps_, pps)) {
    return SessionResult::Kept;
  }
  invalidate();
  sps_.assign(sps.begin(), sps.end());
  pps_.assign(pps.begin(), pps.end());
  if (sps.size() < 4 || pps.empty() || sps.size() > 0xffff || pps.size() > 0xffff || !packet_) {
    return SessionResult::Failed;
  }

  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  if (!codec) {
    return SessionResult::Failed;
  }
  AVCodecContext* context = avcodec_alloc_context3(codec);
  if (!context) {
    return SessionResult::Failed;
  }
  const std::vector<uint8_t> record = makeConfigurationRecord(sps, pps);
  context->extradata = static_cast<uint8_t*>(av_mallocz(record.size() + kPadding));
  if (!context->extradata) {
    avcodec_free_context(&context);
    return SessionResult::Failed;
  }
  std::memcpy(context->extradata, record.data(), record.size());
  context->extradata_size = static_cast<int>(record.size());
  // Each picture as soon as its access unit is decoded: no reordering wait, and slice
  // threads only, since frame threads hold back one picture per thread.
  context->flags |= AV_CODEC_FLAG_LOW_DELAY;
  context->thread_type = FF_THREAD_SLICE;
  context->thread_count = 0;
  context->max_pixels = kMaxPixels;
  if (avcodec_open2(context, codec, nullptr) < 0) {
    avcodec_free_context(&context);
    return SessionResult::Failed;
  }
  context_ = context;
  ++sessionsCreated_;
  return SessionResult::Created;
}

bool H264Decoder::reserve(size_t size) {
  const size_t needed = size + kPadding;
  if (buffer_ && av_buffer_is_writable(buffer_) && buffer_->size >= needed) {
    return true;
  }
  av_buffer_unref(&buffer_);
  const size_t capacity = std::max<size_t>(needed + needed / 2, 64 * 1024);
  buffer_ = av_buffer_alloc(capacity);
  return buffer_ != nullptr;
}

PicturePtr H264Decoder::decodeLengthPrefixed(std::span<const uint8_t> accessUnit) {
  if (!context_ || accessUnit.empty() || accessUnit.size() > INT32_MAX - kPadding ||
      !reserve(accessUnit.size())) {
    return nullptr;
  }
  std::memcpy(buffer_->data, accessUnit.data(), accessUnit.size());
  return decodeBuffer(accessUnit.size());
}

PicturePtr H264Decoder::decodeAnnexB(std::span<const uint8_t> accessUnit) {
  const std::vector<ByteSpan> units = splitAnnexB(accessUnit);
  bool parameterSetsSeen = false;
  size_t size = 0;
  for (ByteSpan unit : units) {
    const int type = nalUnitType(unit);
    if (type == kNalSps) {
      streamSps_.assign(unit.begin(), unit.end());
      parameterSetsSeen = true;
    } else if (type == kNalPps) {
      streamPps_.assign(unit.begin(), unit.end());
      parameterSetsSeen = true;
    } else {
      size += 4 + unit.size();
    }
  }
  if (parameterSetsSeen && !streamSps_.empty() && !streamPps_.empty()) {
    setParameterSets(streamSps_, streamPps_);
  }
  if (!context_ || size == 0 || size > INT32_MAX - kPadding || !reserve(size)) {
    return nullptr;
  }
  uint8_t* out = buffer_->data;
  for (ByteSpan unit : units) {
    const int type = nalUnitType(unit);
    if (type == kNalSps || type == kNalPps) {
      continue;
    }
    putLength(out, unit.size());
    std::memcpy(out + 4, unit.data(), unit.size());
    out += 4 + unit.size();
  }
  return decodeBuffer(size);
}

PicturePtr H264Decoder::decodeBuffer(size_t size) {
  std::memset(buffer_->data + size, 0, kPadding);
  packet_->buf = av_buffer_ref(buffer_);
  if (!packet_->buf) {
    return nullptr;
  }
  packet_->data = buffer_->data;
  packet_->size = static_cast<int>(size);
  avcodec_send_packet(context_, packet_);
  av_packet_unref(packet_);

  // Low delay: whatever this unit completes is out now. Should a stream still hand over
  // more than one picture, only the newest is worth showing.
  PicturePtr picture;
  for (;;) {
    AVFrame* frame = av_frame_alloc();
    if (!frame) {
      break;
    }
    if (avcodec_receive_frame(context_, frame) < 0) {
      av_frame_free(&frame);
      break;
    }
    if (PicturePtr decoded = Picture::adopt(frame)) {
      picture = std::move(decoded);
    }
  }
  return picture;
}

}  // namespace platform::media
