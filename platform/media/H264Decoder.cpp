#include "platform/media/H264Decoder.h"

#include <algorithm>
#include <utility>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>

#include <sys/mman.h>

#include "platform/media/AnnexB.h"
#include "platform/media/DecoderLoad.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/imgutils.h>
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

// Reads a NAL unit's payload bit by bit, skipping the emulation prevention bytes
// (00 00 03). Reading past the end sets `overrun` and yields zeros.
class BitReader {
 public:
  explicit BitReader(std::span<const uint8_t> data) : data_(data) {}

  uint32_t bit() {
    if (bit_ == 8) {
      if (!advance()) {
        overrun = true;
        return 0;
      }
    }
    return (data_[pos_] >> (7 - bit_++)) & 1;
  }
  uint32_t bits(int count) {
    uint32_t value = 0;
    for (int i = 0; i < count; ++i) {
      value = (value << 1) | bit();
    }
    return value;
  }
  // Exp-Golomb, unsigned; values that need more than 31 bits count as an overrun.
  uint32_t ue() {
    int zeros = 0;
    while (bit() == 0 && !overrun) {
      if (++zeros > 31) {
        overrun = true;
        return 0;
      }
    }
    return (uint32_t{1} << zeros) - 1 + bits(zeros);
  }
  int32_t se() {
    const uint32_t value = ue();
    return value & 1 ? static_cast<int32_t>((value + 1) / 2) : -static_cast<int32_t>(value / 2);
  }

  bool overrun = false;

 private:
  bool advance() {
    if (pos_ >= data_.size()) {
      return false;
    }
    if (started_) {
      zeros_ = data_[pos_] == 0 ? zeros_ + 1 : 0;
      ++pos_;
    }
    started_ = true;
    if (pos_ < data_.size() && zeros_ >= 2 && data_[pos_] == 3) {
      zeros_ = 0;
      ++pos_;
    }
    if (pos_ >= data_.size()) {
      return false;
    }
    bit_ = 0;
    return true;
  }

  std::span<const uint8_t> data_;
  size_t pos_ = 0;
  int bit_ = 8;
  int zeros_ = 0;
  bool started_ = false;
};

void skipScalingList(BitReader& reader, int size) {
  int last = 8;
  int next = 8;
  for (int i = 0; i < size && !reader.overrun; ++i) {
    if (next != 0) {
      next = (last + reader.se() + 256) % 256;
    }
    last = next == 0 ? last : next;
  }
}

bool sameBytes(const std::vector<uint8_t>& a, std::span<const uint8_t> b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace

H264Decoder::H264Decoder() : packet_(av_packet_alloc()) {}

H264Decoder::~H264Decoder() {
  invalidate();
  av_packet_free(&packet_);
  // Pictures still shown keep their mappings until they are let go of.
  av_buffer_pool_uninit(&pool_);
}

namespace {

void unmapPictureMemory(void* opaque, uint8_t* data) {
  munmap(data, reinterpret_cast<size_t>(opaque));
}

AVBufferRef* mapPictureMemory(void* /*opaque*/, size_t size) {
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t length = (size + page - 1) / page * page;
  void* memory = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) {
    return nullptr;
  }
  // Where the system keeps huge pages for those who ask, a picture then faults in a few
  // times instead of thousands; where it does not, nothing changes.
  if (length >= H264Decoder::kHugePageSize) {
    madvise(memory, length, MADV_HUGEPAGE);
  }
  AVBufferRef* buffer = av_buffer_create(static_cast<uint8_t*>(memory), size, unmapPictureMemory,
                                         reinterpret_cast<void*>(length), 0);
  if (!buffer) {
    munmap(memory, length);
  }
  return buffer;
}

}  // namespace

int H264Decoder::getBuffer(AVCodecContext* context, AVFrame* frame, int flags) {
  auto* self = static_cast<H264Decoder*>(context->opaque);
  const int64_t width = frame->width;
  const int64_t height = frame->height;
  PictureSize& largest = self->largestRequested_;
  if (width * height > largest.codedWidth * largest.codedHeight) {
    largest = PictureSize{frame->width, frame->height, width, height};
  }
  // The parameter sets were held to the cap on their way in; this holds libavcodec to it
  // whatever they said, so that no picture above it is ever laid out.
  if (width <= 0 || height <= 0 || width * height > self->decoderCap_) {
    return AVERROR(EINVAL);
  }
  const auto format = static_cast<AVPixelFormat>(frame->format);
  if (format != AV_PIX_FMT_YUV420P && format != AV_PIX_FMT_YUVJ420P) {
    return avcodec_default_get_buffer2(context, frame, flags);
  }
  PoolLayout layout;
  layout.format = frame->format;
  layout.width = frame->width;
  layout.height = frame->height;
  const PoolLayout& current = self->poolLayout_;
  if (!self->pool_ || current.format != layout.format || current.width != layout.width ||
      current.height != layout.height) {
    // The layout libavcodec's own pool would give: dimensions as the decoder writes past
    // them, and rows whose every plane's length is a multiple of what its vector code needs.
    int width = frame->width;
    int height = frame->height;
    int strideAlign[AV_NUM_DATA_POINTERS];
    avcodec_align_dimensions2(context, &width, &height, strideAlign);
    int linesize[4] = {};
    bool unaligned = true;
    while (unaligned) {
      if (av_image_fill_linesizes(linesize, format, width) < 0) {
        return avcodec_default_get_buffer2(context, frame, flags);
      }
      width += width & ~(width - 1);
      unaligned = false;
      for (int plane = 0; plane < 3; ++plane) {
        unaligned = unaligned || linesize[plane] % strideAlign[plane] != 0;
      }
    }
    size_t planeSize[4] = {};
    const ptrdiff_t lines[4] = {linesize[0], linesize[1], linesize[2], linesize[3]};
    if (av_image_fill_plane_sizes(planeSize, format, height, lines) < 0) {
      return avcodec_default_get_buffer2(context, frame, flags);
    }
    // Every plane starts on a 64-byte boundary, with 16 bytes after it that some of the
    // decoder's vector code reads (as libavcodec's own pool allows).
    constexpr size_t kAlign = 64;
    size_t at = 0;
    for (int plane = 0; plane < 3; ++plane) {
      layout.linesize[plane] = linesize[plane];
      layout.offset[plane] = at;
      at += (planeSize[plane] + 16 + kAlign - 1) / kAlign * kAlign;
    }
    layout.size = at;
    av_buffer_pool_uninit(&self->pool_);
    self->pool_ = av_buffer_pool_init2(layout.size, nullptr, mapPictureMemory, nullptr);
    self->poolLayout_ = layout;
  } else {
    layout = self->poolLayout_;
  }
  AVBufferRef* buffer = self->pool_ ? av_buffer_pool_get(self->pool_) : nullptr;
  if (!buffer) {
    return avcodec_default_get_buffer2(context, frame, flags);
  }
  frame->buf[0] = buffer;
  for (int plane = 0; plane < 3; ++plane) {
    frame->data[plane] = buffer->data + layout.offset[plane];
    frame->linesize[plane] = layout.linesize[plane];
  }
  frame->extended_data = frame->data;
  return 0;
}

void H264Decoder::invalidate() {
  avcodec_free_context(&context_);
}

namespace {

// What a sequence parameter set says of its size: the coded size whenever the set can be
// read that far, and the size after cropping when the cropping can be read too.
struct SpsSizes {
  int64_t codedWidth = 0;
  int64_t codedHeight = 0;
  std::optional<H264Decoder::PictureSize> cropped;
};

std::optional<SpsSizes> readSpsSizes(std::span<const uint8_t> sps) {
  if (sps.size() < 4 || nalUnitType(sps) != kNalSps) {
    return std::nullopt;
  }
  BitReader reader(sps.subspan(1));
  const uint32_t profile = reader.bits(8);
  reader.bits(16);  // constraint flags, level
  reader.ue();      // seq_parameter_set_id
  uint32_t chromaFormat = 1;
  switch (profile) {
    case 100:
    case 110:
    case 122:
    case 244:
    case 44:
    case 83:
    case 86:
    case 118:
    case 128:
    case 138:
    case 139:
    case 134:
    case 135: {
      chromaFormat = reader.ue();
      if (chromaFormat > 3) {
        return std::nullopt;
      }
      if (chromaFormat == 3) {
        reader.bit();  // separate_colour_plane_flag
      }
      reader.ue();  // bit depths
      reader.ue();
      reader.bit();  // qpprime_y_zero_transform_bypass_flag
      if (reader.bit()) {
        const int lists = chromaFormat == 3 ? 12 : 8;
        for (int i = 0; i < lists && !reader.overrun; ++i) {
          if (reader.bit()) {
            skipScalingList(reader, i < 6 ? 16 : 64);
          }
        }
      }
      break;
    }
    default:
      break;
  }
  reader.ue();  // log2_max_frame_num_minus4
  const uint32_t pocType = reader.ue();
  if (pocType == 0) {
    reader.ue();
  } else if (pocType == 1) {
    reader.bit();
    reader.se();
    reader.se();
    const uint32_t cycle = reader.ue();
    if (cycle > 255) {
      return std::nullopt;
    }
    for (uint32_t i = 0; i < cycle; ++i) {
      reader.se();
    }
  } else if (pocType != 2) {
    return std::nullopt;
  }
  reader.ue();   // max_num_ref_frames
  reader.bit();  // gaps_in_frame_num_value_allowed_flag
  const int64_t widthInMbs = int64_t{reader.ue()} + 1;
  const int64_t heightInMapUnits = int64_t{reader.ue()} + 1;
  const int64_t frameMbsOnly = reader.bit();
  if (reader.overrun) {
    return std::nullopt;
  }
  SpsSizes sizes;
  sizes.codedWidth = widthInMbs * 16;
  sizes.codedHeight = (2 - frameMbsOnly) * heightInMapUnits * 16;
  if (!frameMbsOnly) {
    reader.bit();  // mb_adaptive_frame_field_flag
  }
  reader.bit();  // direct_8x8_inference_flag
  int64_t width = sizes.codedWidth;
  int64_t height = sizes.codedHeight;
  if (reader.bit()) {
    const int64_t unitX = chromaFormat == 1 || chromaFormat == 2 ? 2 : 1;
    const int64_t unitY = (chromaFormat == 1 ? 2 : 1) * (2 - frameMbsOnly);
    const int64_t left = reader.ue(), right = reader.ue(), top = reader.ue(), bottom = reader.ue();
    width -= unitX * (left + right);
    height -= unitY * (top + bottom);
  }
  if (!reader.overrun && width > 0 && height > 0 && width <= 65535 && height <= 65535) {
    sizes.cropped = H264Decoder::PictureSize{static_cast<int>(width), static_cast<int>(height),
                                             sizes.codedWidth, sizes.codedHeight};
  }
  return sizes;
}

}  // namespace

std::optional<H264Decoder::PictureSize> H264Decoder::spsPictureSize(std::span<const uint8_t> sps) {
  const std::optional<SpsSizes> sizes = readSpsSizes(sps);
  return sizes ? sizes->cropped : std::nullopt;
}

void H264Decoder::setMaxPixels(int64_t pixels) {
  maxPixels_ = pixels > 0 && pixels < kMaxPixels ? pixels : kMaxPixels;
}

int64_t H264Decoder::codedPixelCap() const {
  if (maxPixels_ >= kMaxPixels) {
    return kMaxPixels;
  }
  constexpr int64_t kMacroblock = 16 * 16;
  const int64_t withMargin =
      maxPixels_ + std::max(maxPixels_ / 4, kCapMarginMacroblocks * kMacroblock);
  return std::min(kMaxPixels, (withMargin + kMacroblock - 1) / kMacroblock * kMacroblock);
}

bool H264Decoder::aboveCap(std::span<const uint8_t> sps) {
  // A set this code cannot read as far as its size is left to libavcodec, which rejects
  // what it cannot read either; getBuffer() holds whatever it accepts to the cap.
  const std::optional<SpsSizes> sizes = readSpsSizes(sps);
  if (!sizes) {
    return false;
  }
  const int64_t cap = codedPixelCap();
  // Each side is at least 16, so a side above the cap is a product above it; below that,
  // the product cannot overflow.
  const int64_t width = sizes->codedWidth;
  const int64_t height = sizes->codedHeight;
  if (width <= cap && height <= cap && width * height <= cap) {
    return false;
  }
  if (sizes->cropped) {
    refused_ = *sizes->cropped;
  } else {
    constexpr int64_t kLargest = std::numeric_limits<int>::max();
    refused_ = PictureSize{static_cast<int>(std::min(width, kLargest)),
                           static_cast<int>(std::min(height, kLargest)), width, height};
  }
  return true;
}

void H264Decoder::refuseUnit() {
  invalidate();
  // Nothing is rebuilt from the sets of a stream that was refused: the next decoder waits
  // for parameter sets that come again.
  streamSps_.clear();
  streamPps_.clear();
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
  refused_ = {};
  sps_.assign(sps.begin(), sps.end());
  pps_.assign(pps.begin(), pps.end());
  if (sps.size() < 4 || pps.empty() || sps.size() > 0xffff || pps.size() > 0xffff || !packet_) {
    return SessionResult::Failed;
  }

  // Refused before libavcodec sees them: a decoder keeps several reference pictures of
  // the coded size, and tables for each of their macroblocks.
  if (aboveCap(sps)) {
    return SessionResult::Refused;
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
  // libavcodec's own check holds the size after cropping; getBuffer() holds the coded one.
  decoderCap_ = codedPixelCap();
  context->max_pixels = decoderCap_;
  context->opaque = this;
  context->get_buffer2 = getBuffer;
  if (avcodec_open2(context, codec, nullptr) < 0) {
    avcodec_free_context(&context);
    return SessionResult::Failed;
  }
  context_ = context;
  form_ = form;
  ++sessionsCreated_;
  return SessionResult::Created;
}

PacketBody::~PacketBody() {
  av_buffer_unref(&buffer_);
}

PacketBody::PacketBody(PacketBody&& other) noexcept
    : buffer_(std::exchange(other.buffer_, nullptr)) {}

PacketBody& PacketBody::operator=(PacketBody&& other) noexcept {
  if (this != &other) {
    av_buffer_unref(&buffer_);
    buffer_ = std::exchange(other.buffer_, nullptr);
  }
  return *this;
}

uint8_t* PacketBody::reserve(size_t size) {
  if (size > INT32_MAX - kPadding) {
    return nullptr;
  }
  const size_t needed = size + kPadding;
  // libavcodec holds a reference while it reads a unit; storage it still holds is left
  // to it.
  if (!buffer_ || !av_buffer_is_writable(buffer_) || buffer_->size < needed) {
    av_buffer_unref(&buffer_);
    buffer_ = av_buffer_alloc(std::max<size_t>(needed + needed / 2, 64 * 1024));
    if (!buffer_) {
      return nullptr;
    }
  }
  std::memset(buffer_->data + size, 0, kPadding);
  return buffer_->data;
}

const uint8_t* PacketBody::data() const {
  return buffer_ ? buffer_->data : nullptr;
}

bool PacketBody::holds(std::span<const uint8_t> unit) const {
  if (!buffer_) {
    return false;
  }
  const auto at = reinterpret_cast<std::uintptr_t>(unit.data());
  const auto begin = reinterpret_cast<std::uintptr_t>(buffer_->data);
  return at >= begin && at - begin <= buffer_->size &&
         unit.size() + kPadding <= buffer_->size - (at - begin);
}

PicturePtr H264Decoder::decodeLengthPrefixed(std::span<const uint8_t> accessUnit,
                                             const PacketBody* body) {
  if (!context_ || form_ != Form::LengthPrefixed) {
    return nullptr;
  }
  // A unit shaped as a configuration record (version 1, then a byte of 0xfc..0xff where
  // a NAL unit's header would be, which no valid one has) is read by libavcodec as new
  // parameter sets, each behind a 16-bit length.
  const auto at16 = [&](size_t at) { return size_t{accessUnit[at]} << 8 | accessUnit[at + 1]; };
  if (accessUnit.size() >= 9 && accessUnit[0] == 1 && (accessUnit[4] & 0xfc) == 0xfc) {
    size_t at = 6;
    for (int count = accessUnit[5] & 0x1f; count > 0 && at + 2 <= accessUnit.size(); --count) {
      const size_t length = at16(at);
      at += 2;
      if (length > accessUnit.size() - at) {
        break;
      }
      if (aboveCap(accessUnit.subspan(at, length))) {
        refuseUnit();
        return nullptr;
      }
      at += length;
    }
  }
  // Units behind 4-byte lengths, as libavcodec splits them: it goes no further than a
  // length that runs past the end.
  for (size_t at = 0; at + 4 <= accessUnit.size();) {
    const size_t length = (at16(at) << 16) | at16(at + 2);
    at += 4;
    if (length > accessUnit.size() - at) {
      break;
    }
    const ByteSpan nal = accessUnit.subspan(at, length);
    if (nalUnitType(nal) == kNalSps && aboveCap(nal)) {
      refuseUnit();
      return nullptr;
    }
    at += length;
  }
  return decodeUnit(accessUnit, body);
}

PicturePtr H264Decoder::decodeAnnexB(std::span<const uint8_t> accessUnit, const PacketBody* body) {
  bool parameterSetsSeen = false;
  bool slicesSeen = false;
  for (ByteSpan unit : splitAnnexB(accessUnit)) {
    const int type = nalUnitType(unit);
    if (type == kNalSps) {
      if (aboveCap(unit)) {
        refuseUnit();
        return nullptr;
      }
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
  return decodeUnit(accessUnit, body);
}

PicturePtr H264Decoder::decodeUnit(std::span<const uint8_t> unit, const PacketBody* body) {
  if (unit.empty() || unit.size() > INT32_MAX - kPadding) {
    return nullptr;
  }
  const uint8_t* data = unit.data();
  if (!body || !body->holds(unit)) {
    // Bytes of the caller's own: one copy, with the padding libavcodec reads past the end.
    uint8_t* copy = copies_.reserve(unit.size());
    if (!copy) {
      return nullptr;
    }
    std::memcpy(copy, data, unit.size());
    data = copy;
    body = &copies_;
  }
  packet_->buf = av_buffer_ref(body->buffer_);
  if (!packet_->buf) {
    return nullptr;
  }
  packet_->data = const_cast<uint8_t*>(data);
  packet_->size = static_cast<int>(unit.size());

  const auto started = std::chrono::steady_clock::now().time_since_epoch();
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
  DecoderLoad::process().decoded(started, std::chrono::steady_clock::now().time_since_epoch());
  return picture;
}

}  // namespace platform::media
