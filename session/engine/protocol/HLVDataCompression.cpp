#include "session/engine/protocol/HLVDataCompression.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace session {
namespace {

constexpr std::size_t kChunk = 16384;
// zlib counts in 32-bit units: feed larger inputs in slices.
constexpr std::size_t kMaxSlice = std::numeric_limits<uInt>::max();

void feed(z_stream& s, std::span<const std::uint8_t> data, std::size_t& offset) {
  if (s.avail_in == 0 && offset < data.size()) {
    const std::size_t slice = std::min(kMaxSlice, data.size() - offset);
    s.next_in = const_cast<Bytef*>(data.data() + offset);
    s.avail_in = static_cast<uInt>(slice);
    offset += slice;
  }
}

}  // namespace

bool isDataCompressed(std::span<const std::uint8_t> data) {
  return data.size() >= 2 && data[0] == 0x1F && data[1] == 0x8B;
}

int zlibLevel(float level) {
  if (std::isnan(level) || level < 0.0f)
    return Z_DEFAULT_COMPRESSION;
  return static_cast<int>(std::lround(std::min(level, 1.0f) * 9.0f));
}

std::optional<std::vector<std::uint8_t>> compressedData(std::span<const std::uint8_t> data) {
  return compressedDataWithLevel(data, -1.0f);
}

std::optional<std::vector<std::uint8_t>> compressedDataWithLevel(std::span<const std::uint8_t> data,
                                                                 float level) {
  if (data.empty() || isDataCompressed(data))
    return std::vector<std::uint8_t>(data.begin(), data.end());
  z_stream s{};
  if (deflateInit2(&s, zlibLevel(level), Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return std::nullopt;
  std::vector<std::uint8_t> out;
  std::size_t offset = 0;
  int status = Z_OK;
  while (status != Z_STREAM_END) {
    feed(s, data, offset);
    const int flush = offset == data.size() ? Z_FINISH : Z_NO_FLUSH;
    const std::size_t before = out.size();
    out.resize(before + kChunk);
    s.next_out = out.data() + before;
    s.avail_out = static_cast<uInt>(kChunk);
    status = deflate(&s, flush);
    out.resize(before + (kChunk - s.avail_out));
    if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
      deflateEnd(&s);
      return std::nullopt;
    }
  }
  deflateEnd(&s);
  return out;
}

namespace {

// wholeStream: only a stream that reached its end counts.
std::optional<std::vector<std::uint8_t>> inflateData(std::span<const std::uint8_t> data,
                                                     std::size_t maxSize,
                                                     bool wholeStream) {
  if (data.empty())
    return std::vector<std::uint8_t>();
  z_stream s{};
  if (inflateInit2(&s, 47) != Z_OK)
    return std::nullopt;
  std::vector<std::uint8_t> out;
  // A gzip stream ends with its length (modulo 2^32): room for it at once, within the cap,
  // spares the copies of a growing buffer on large payloads.
  if (isDataCompressed(data) && data.size() >= 18) {
    const std::uint8_t* t = data.data() + data.size() - 4;
    const std::size_t told = t[0] | (t[1] << 8) | (t[2] << 16) | (std::size_t{t[3]} << 24);
    // deflate expands at most about 1032 times: a length beyond that is no true one.
    out.reserve(std::min({told, maxSize, data.size() * 1032}) + kChunk);
  }
  std::size_t offset = 0;
  bool ended = false;
  for (;;) {
    feed(s, data, offset);
    const std::size_t before = out.size();
    // Into all the room there is (at least a chunk), never far past the cap.
    const std::size_t left = maxSize - before;  // out never holds more than maxSize here
    const std::size_t room = std::min(
        {std::max(kChunk, out.capacity() - before), kMaxSlice, left == SIZE_MAX ? left : left + 1});
    out.resize(before + room);
    s.next_out = out.data() + before;
    s.avail_out = static_cast<uInt>(room);
    const uInt inBefore = s.avail_in;
    const int status = inflate(&s, Z_SYNC_FLUSH);
    const std::size_t produced = room - s.avail_out;
    out.resize(before + produced);
    if (out.size() > maxSize) {
      inflateEnd(&s);
      return std::nullopt;
    }
    if (status == Z_STREAM_END) {
      ended = true;
      break;
    }
    if (status != Z_OK && status != Z_BUF_ERROR) {  // corrupt data, dictionary, memory
      inflateEnd(&s);
      return std::nullopt;
    }
    const bool progressed = produced > 0 || s.avail_in != inBefore;
    if (!progressed && s.avail_in == 0 && offset == data.size())
      break;  // the input ran out before the end of the stream
  }
  inflateEnd(&s);
  if (wholeStream && !ended)
    return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> uncompressedData(std::span<const std::uint8_t> data,
                                                          std::size_t maxSize) {
  return inflateData(data, maxSize, true);
}

std::optional<std::vector<std::uint8_t>> uncompressedPrefix(std::span<const std::uint8_t> data,
                                                            std::size_t maxSize) {
  return inflateData(data, maxSize, false);
}

}  // namespace session
