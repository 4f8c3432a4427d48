#pragma once
// The text of host HTML, and the pasteboard item of host content with it. Kept apart from
// the exchange so that its fuzzer reaches the same path the session takes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/ui/Pasteboard.h"
#include "session/features/clipboard/HLVClipboardConversions.h"

namespace session::clipboard {

// Host HTML above this size gets its text from htmlTextBounded rather than a document
// parse, which takes seconds and hundreds of megabytes for a page of a few megabytes.
inline constexpr std::size_t kLargeHtml = 256u << 10;
// The text of HTML in one pass over it: tags and comments dropped, script, style and title
// left out whole, block ends as line ends, white space collapsed, character references
// decoded. At most maxText bytes of text.
std::string htmlTextBounded(std::span<const std::uint8_t> html,
                            std::size_t maxText = kMaxDerivedTextSource);
// The pasteboard item of host content: pasteboardItemForHostData, with the text of large
// HTML from htmlTextBounded.
std::optional<platform::ui::Pasteboard::Item> hostPasteboardItem(std::vector<std::uint8_t> data,
                                                                 std::uint32_t typeCode);

}  // namespace session::clipboard
