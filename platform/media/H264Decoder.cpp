#include "platform/media/H264Decoder.h"

#include <algorithm>
#include <cstdint>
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

// Both parameter sets behind start codes, for a decoder that reads Annex-B.
std::vector<uint8_t> makeAnnexBExtradata(std::span<const uint8_t> sps,
                                         std::span<const uint8_t> pps) {
  static constexpr uint8_t kStartCode[] = {0, 0, 0, 1};
  std::vector<uint8_t> extradata;
  extradata.reserve(8 + sps.size() + pps.size());
  extradata.insert(extradata.end(), std::begin(kStartCode), std::end(kStartCode));
  extradata.insert(extradata.end(), sps.begin(), sps.end());
  extradata.insert(extradata.end(), std::begin(kStartCode), std::end(kStartCode));
  extradata.insert(extradata.end(), pps.begin(), pps.end());
  return extradata;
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

void H264Decoder::setMaxPixels(int64_t pixels) {
  maxPixels_ = pixels > 0 && pixels < kMaxPixels ? pixels : kMaxPixels;
}

H264Decoder::SessionResult H264Decoder::setParameterSets(std::span<const uint8_t> sps,
                                                         std::span<const uint8_t> pps,
                                                         bool forceNew) {
  return open(sps, pps, Form::LengthPrefixed, forceNew);
}

H264Decoder::SessionResult H264Decoder::open(std::span<const uint8_t> sps,
                                             std::span<const uint8_t> pps,
                                             Form form,
                                             bool forceNew) {
  // Compare the bytes: a new resolution or profile can keep the parameter sets' length.
  if (context_ && !forceNew && form_ == form && sameBytes(sps_, sps) && sameBytes(pps_, pps)) {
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
  const std::vector<uint8_t> extradata =
      form == Form::AnnexB ? makeAnnexBExtradata(sps, pps) : makeConfigurationRecord(sps, pps);
  context->extradata = static_cast<uint8_t*>(av_mallocz(extradata.size() + kPadding));
  if (!context->extradata) {
    avcodec_free_context(&context);
    return SessionResult::Failed;
  }
  std::memcpy(context->extradata, extradata.data(), extradata.size());
  context->extradata_size = static_cast<int>(extradata.size());
  // Each picture as soon as its access unit is decoded: no reordering wait, and slice
  // threads only, since frame threads hold back one picture per thread.
  context->flags |= AV_CODEC_FLAG_LOW_DELAY;
  context->thread_type = FF_THREAD_SLICE;
  context->thread_count = 0;
  context->max_pixels = maxPixels_;
  if (avcodec_open2(context, codec, nullptr) < 0) {
    avcodec_free_context(&context);
    return SessionResult::Failed;
  }
  context_ = context;
  form_ = form;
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

uint8_t* H264Decoder::bodyBuffer(size_t size) {
  if (size > INT32_MAX - kPadding || !reserve(size)) {
    return nullptr;
  }
  std::memset(buffer_->data + size, 0, kPadding);
  return buffer_->data;
}

PicturePtr H264Decoder::decodeLengthPrefixed(std::span<const uint8_t> accessUnit) {
  if (!context_ || form_ != Form::LengthPrefixed) {
    return nullptr;
  }
  return decodeUnit(accessUnit);
}

PicturePtr H264Decoder::decodeAnnexB(std::span<const uint8_t> accessUnit) {
  bool parameterSetsSeen = false;
  bool slicesSeen = false;
  for (ByteSpan unit : splitAnnexB(accessUnit)) {
    const int type = nalUnitType(unit);
    if (type == kNalSps) {
      streamSps_.assign(unit.begin(), unit.end());
      parameterSetsSeen = true;
    } else if (type == kNalPps) {
      streamPps_.assign(unit.begin(), unit.end());
      parameterSetsSeen = true;
    } else {
      slicesSeen = true;
    }
  }
  // A decoder of the other form (length-prefixed units came before) is rebuilt from the
  // parameter sets last seen in the stream.
  if ((parameterSetsSeen || (context_ && form_ != Form::AnnexB)) && !streamSps_.empty() &&
      !streamPps_.empty()) {
    open(streamSps_, streamPps_, Form::AnnexB, false);
  }
  if (!context_ || form_ != Form::AnnexB || !slicesSeen) {
    return nullptr;
  }
  // The parameter sets stay in the unit: the decoder reads them in band, and they are the
  // ones it was opened with.
  return decodeUnit(accessUnit);
}

PicturePtr H264Decoder::decodeUnit(std::span<const uint8_t> unit) {
  if (unit.empty() || unit.size() > INT32_MAX - kPadding) {
    return nullptr;
  }
  const uint8_t* data = unit.data();
  const auto at = reinterpret_cast<std::uintptr_t>(data);
  const auto begin = buffer_ ? reinterpret_cast<std::uintptr_t>(buffer_->data) : 0;
  const bool inBuffer =
      buffer_ && at >= begin && at - begin + unit.size() + kPadding <= buffer_->size;
  if (!inBuffer) {
    // Bytes of the caller's own: one copy, with the padding libavcodec reads past the end.
    if (!reserve(unit.size())) {
      return nullptr;
    }
    std::memcpy(buffer_->data, data, unit.size());
    std::memset(buffer_->data + unit.size(), 0, kPadding);
    data = buffer_->data;
  }
  packet_->buf = av_buffer_ref(buffer_);
  if (!packet_->buf) {
    return nullptr;
  }
  packet_->data = const_cast<uint8_t*>(data);
  packet_->size = static_cast<int>(unit.size());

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
