#pragma once
// The flat RTFD a host puts on its clipboard (a document folder serialised whole), read and
// turned into what programs here paste: RTF with the pictures embedded, HTML with them in
// place, plain text and the pictures themselves.
//
// Everything here reads host bytes: every length is checked against the bytes of the entry
// it belongs to, and what a document can make is capped, whatever it asks for.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace session::clipboard {

using Bytes = std::vector<std::uint8_t>;

// A flat RTFD: "rtfd", a version word, then the folder: its kind (3), its entry count, each
// entry's name (length and bytes), each entry's size, then each entry in turn, a file being
// its kind (1), its length and its bytes. All words little-endian. The document's RTF
// ("TXT.rtf") and the folder's other files (its pictures); nullopt when the bytes are no
// such folder or hold no RTF. An entry that reaches past its folder's end, is smaller than
// its own header, or whose file reaches past the entry refuses the whole document; entries
// and nesting are capped.
struct FlatRtfd {
  Bytes rtf;
  std::vector<std::pair<std::string, Bytes>> files;
};
std::optional<FlatRtfd> readFlatRtfd(std::span<const std::uint8_t> rtfd);

// Pictures embedded from one document at most; later references keep only their text.
inline constexpr std::size_t kMaxRtfdPictures = 64;
// What the embedded pictures may add to the RTF and the HTML together: this many times the
// document's bytes, plus kRtfdPictureSlack. A picture that would go over is left out, and
// the text stays whole.
inline constexpr std::size_t kRtfdPictureGrowth = 16;
inline constexpr std::size_t kRtfdPictureSlack = 4u << 20;

// A host's RTFD for the programs here: its RTF with each picture embedded as PNG (in place of
// the reference to the folder's file), an HTML form of its text with the pictures where they
// stood, its plain text, and each picture the document shows as PNG, once, in order of first
// use. A file referenced many times is decoded once; pictures past the caps above are left
// out. nullopt when it is no flat RTFD.
struct DecodedRtfd {
  Bytes rtf;
  std::string html;
  std::string text;
  std::vector<Bytes> pictures;
};
std::optional<DecodedRtfd> uncompressRTFDData(std::span<const std::uint8_t> rtfd);

// The text of a host's RTFD: of the decoded document, else of the RTF found inside the bytes;
// empty when it holds none.
std::string rtfdPlainText(std::span<const std::uint8_t> rtfd);

}  // namespace session::clipboard
