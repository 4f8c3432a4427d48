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

// The data deflated at the library's default level inside a gzip wrapper (window bits 31,
// memory level 8). Empty data and data already in gzip form come back unchanged;
// nullopt when the compressor fails.
std::optional<std::vector<std::uint8_t>> compressedData(std::span<const std::uint8_t> data);

// The data inflated from a zlib or gzip stream (the wrapper is recognised by itself).
// Empty data comes back unchanged. A stream cut short gives the bytes it decodes to;
// corrupt data, or more than maxSize bytes of output, give nullopt.
std::optional<std::vector<std::uint8_t>> uncompressedData(std::span<const std::uint8_t> data,
                                                          std::size_t maxSize);

}  // namespace session
