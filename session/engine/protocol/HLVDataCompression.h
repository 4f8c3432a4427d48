#pragma once
// gzip compression and expansion of clipboard payloads.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace session {

// True when the data begins with the gzip magic bytes 1F 8B.
bool isDataCompressed(std::span<const std::uint8_t> data);

// zlib's level for a compression level given as 0.0 to 1.0 (rounded to the nearest of
// 0 to 9, halves away from zero); a negative level is the library's default (-1).
int zlibLevel(float level);

// The data deflated inside a gzip wrapper (window bits 31, memory level 8), at the level
// zlibLevel gives. Empty data and data already in gzip form come back unchanged;
// nullopt when the compressor fails.
std::optional<std::vector<std::uint8_t>> compressedDataWithLevel(std::span<const std::uint8_t> data,
                                                                 float level);
// At the library's default level.
std::optional<std::vector<std::uint8_t>> compressedData(std::span<const std::uint8_t> data);

// The data inflated from a zlib or gzip stream (the wrapper is recognised by itself).
// Empty data comes back unchanged. Only a stream that ends properly gives its bytes: a
// stream cut short, corrupt data, or more than maxSize bytes of output give nullopt.
std::optional<std::vector<std::uint8_t>> uncompressedData(std::span<const std::uint8_t> data,
                                                          std::size_t maxSize);

// What the first part of a stream decodes to, for a sender that cut a stream on purpose
// and packs its beginning again; corrupt data or more than maxSize bytes give nullopt.
std::optional<std::vector<std::uint8_t>> uncompressedPrefix(std::span<const std::uint8_t> data,
                                                            std::size_t maxSize);

}  // namespace session
