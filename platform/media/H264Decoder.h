#pragma once
// The H.264 decoder of the video path (libavcodec).
//
// One decoder matches one pair of sequence and picture parameter sets: libavcodec is
// opened with them as its extradata, and new sets mean a new decoder. It runs with low delay and
// slice threads only, so decoding is synchronous: the picture of an access unit is
// returned by the call that decodes it, never by a later one.
//
// Two forms of access unit: Annex-B (start codes, the parameter sets in band; the decoder
// is opened for that form and reads the unit as it came) and length-prefixed (parameter
// sets taken out of the stream; the decoder is opened with a configuration record):
//   if (keyFrame) decoder.setParameterSets(sps, pps, resolutionChanged);
//   PicturePtr picture = decoder.decodeLengthPrefixed(accessUnit);
//
// A caller that reads units off a link reads them into a PacketBody and passes it along: a
// unit decoded where it lies in that body is handed to libavcodec by reference, never
// copied. The body may be filled on another thread than the one that decodes it.
//
// Not thread-safe: one thread (the decoding thread) owns a decoder.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/media/Picture.h"

struct AVBufferPool;
struct AVBufferRef;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace platform::media {

// Storage for the bytes of access units read off a link, followed by the zero padding
// libavcodec reads past the end. Move-only; one thread at a time.
class PacketBody {
 public:
  PacketBody() = default;
  ~PacketBody();
  PacketBody(PacketBody&& other) noexcept;
  PacketBody& operator=(PacketBody&& other) noexcept;
  PacketBody(const PacketBody&) = delete;
  PacketBody& operator=(const PacketBody&) = delete;

  // Room for `size` bytes, the padding after them zeroed: the storage held so far when it
  // is large enough and no decoder still reads from it, else new storage (whatever was
  // in it is not kept). Null when it cannot be allocated.
  uint8_t* reserve(size_t size);
  // The storage, or null before the first reserve().
  const uint8_t* data() const;
  // Whether `unit` lies inside the storage with the padding after it.
  bool holds(std::span<const uint8_t> unit) const;

 private:
  friend class H264Decoder;
  AVBufferRef* buffer_ = nullptr;
};

class H264Decoder {
 public:
  // Pictures larger than this many pixels are refused (about 8192 x 4320: an 8K screen
  // or three 4K screens side by side), so that a forged parameter set cannot make the
  // decoder allocate gigabytes.
  static constexpr int64_t kMaxPixels = 8192LL * 4320LL;
  // A smaller cap for what this host can send (its announced desktop); applies to the
  // decoders built after the call. 0 or anything above kMaxPixels means kMaxPixels.
  //
  // The cap bounds memory, so it holds the size pictures are coded at - whole macroblocks,
  // as libavcodec lays them out and keeps several of them - not the size left after
  // cropping, which a parameter set can make as small as it likes over any coded size.
  // Coded sizes may exceed the announced desktop by a quarter of it, and by at least
  // kCapMarginMacroblocks macroblocks, rounded up to whole macroblocks: every desktop's
  // own stream fits (1920x1080 is coded 1920x1088, 1366x768 is coded 1376x768), and so
  // does a stream a little larger than announced (sent uncropped, or a key frame that
  // comes just before the host reports a new resolution).
  //
  // A stream above that is refused at its parameter sets: nothing of it is decoded, no
  // picture of its size is allocated, and refusedSize() says what it declared. The next
  // parameter sets within the cap - the host's next key frame, once it has reported the
  // resolution that raises the cap - build a decoder again.
  static constexpr int64_t kCapMarginMacroblocks = 64;
  void setMaxPixels(int64_t pixels);
  // The cap as given (the announced desktop), kMaxPixels when none.
  int64_t maxPixels() const { return maxPixels_; }
  // The most pixels a picture may be coded at under that cap.
  int64_t codedPixelCap() const;

  // The picture size a sequence parameter set (NAL unit without start code) declares:
  // after its cropping, and as coded, in whole macroblocks (both fields of a field-coded
  // picture counted); nullopt when the set cannot be read.
  struct PictureSize {
    int width = 0;
    int height = 0;
    int64_t codedWidth = 0;
    int64_t codedHeight = 0;
  };
  static std::optional<PictureSize> spsPictureSize(std::span<const uint8_t> sps);
  // The size declared by the last parameter sets refused for being above the cap; zero
  // once a decoder is built again. A set whose cropping cannot be read reports its coded
  // size as its size.
  PictureSize refusedSize() const { return refused_; }
  // The largest picture (by pixels, as coded) libavcodec has asked this decoder's memory
  // for, refused or not; for tests that show no parameter set got past the cap.
  PictureSize largestPictureRequested() const { return largestRequested_; }

  enum class SessionResult {
    Kept,     // the current decoder already matches these parameter sets
    Created,  // a new decoder was built (replacing the old one, if any)
    Failed,   // the parameter sets are unusable in form (missing, too short); no decoder
              // exists until a later call succeeds
    Refused,  // the pictures they declare are above the cap (see refusedSize()); no decoder
  };
  // Parameter sets whose content libavcodec cannot use still give a decoder (as libavcodec
  // accepts them when it opens); their access units then decode to no picture.

  H264Decoder();
  ~H264Decoder();
  H264Decoder(const H264Decoder&) = delete;
  H264Decoder& operator=(const H264Decoder&) = delete;

  // Keeps the current decoder when `sps` and `pps` (NAL units without start codes) are
  // byte for byte the ones it was built from and `forceNew` is false; otherwise drops it
  // and builds a new one. `forceNew` is for changes the stream does not show (a reported
  // resolution or monitor change, a switch of frame format).
  SessionResult setParameterSets(std::span<const uint8_t> sps,
                                 std::span<const uint8_t> pps,
                                 bool forceNew = false);

  // Decodes one access unit made of NAL units each preceded by a 4-byte big-endian length.
  // Returns its picture, or null when there is no decoder, the data is damaged, or the
  // unit produced no picture. A sequence parameter set inside the unit (libavcodec reads
  // it in band, as it reads a unit shaped as a configuration record) is held to the cap:
  // one above it refuses the unit and drops the decoder, as setParameterSets() would.
  // `body`, when given, is where the unit was read: a unit inside it is decoded there.
  PicturePtr decodeLengthPrefixed(std::span<const uint8_t> accessUnit,
                                  const PacketBody* body = nullptr);

  // Decodes one access unit in Annex-B form (start codes). Parameter sets inside it go
  // through setParameterSets() first (a missing one is taken from the last access unit
  // that carried it). Every sequence parameter set of the unit is held to the cap, not
  // only the last: libavcodec reads them all, and a picture set may name any of them.
  PicturePtr decodeAnnexB(std::span<const uint8_t> accessUnit, const PacketBody* body = nullptr);

  bool hasSession() const { return context_ != nullptr; }
  // Drops the decoder; the next parameter sets build a new one.
  void invalidate();
  // How many decoders have been built so far.
  int sessionsCreated() const { return sessionsCreated_; }

  // Pictures are decoded into memory of this decoder's own: mappings the kernel hands over
  // zeroed (libavcodec's own pool clears each new buffer again, on one thread, before the
  // slice threads write it) and, from 2 MiB up, advised for huge pages, so that the first
  // pictures of a session do not wait on a page fault per 4 KiB. Reused as pictures are let
  // go of; a mapping lives until the last picture in it is gone.
  static constexpr size_t kHugePageSize = size_t{2} << 20;

 private:
  enum class Form { AnnexB, LengthPrefixed };
  SessionResult open(std::span<const uint8_t> sps,
                     std::span<const uint8_t> pps,
                     Form form,
                     bool forceNew);
  // Decodes `unit`, by reference when it lies inside `body`, else through a copy into
  // copies_.
  PicturePtr decodeUnit(std::span<const uint8_t> unit, const PacketBody* body);
  // Whether `sps` declares pictures coded above the cap; if so, it is noted in refused_.
  bool aboveCap(std::span<const uint8_t> sps);
  // Drops the decoder for a unit that carries a parameter set above the cap.
  void refuseUnit();
  // libavcodec's request for a picture's memory. Refuses any picture coded above the cap
  // the decoder was built with, whatever got past the parameter set checks.
  static int getBuffer(AVCodecContext* context, AVFrame* frame, int flags);
  friend struct H264DecoderTestAccess;
  // The picture layout of the pool, for pictures of that format and size.
  struct PoolLayout {
    int format = -1;
    int width = 0;
    int height = 0;
    int linesize[3] = {};
    size_t offset[3] = {};
    size_t size = 0;
  };
  AVBufferPool* pool_ = nullptr;
  PoolLayout poolLayout_;

  AVCodecContext* context_ = nullptr;
  AVPacket* packet_ = nullptr;
  // Units the caller holds elsewhere are copied here; reused once libavcodec has let go.
  PacketBody copies_;
  std::vector<uint8_t> sps_;
  std::vector<uint8_t> pps_;
  Form form_ = Form::LengthPrefixed;
  int64_t maxPixels_ = kMaxPixels;
  // codedPixelCap() when the current decoder was built.
  int64_t decoderCap_ = kMaxPixels;
  PictureSize refused_;
  PictureSize largestRequested_;
  // Parameter sets last seen by decodeAnnexB().
  std::vector<uint8_t> streamSps_;
  std::vector<uint8_t> streamPps_;
  int sessionsCreated_ = 0;
};

}  // namespace platform::media
