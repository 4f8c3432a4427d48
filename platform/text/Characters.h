#pragma once
// Counting and cutting text by characters as a person sees them (extended grapheme
// clusters: a letter with its combining accents, a flag, an emoji joined by zero-width
// joiners are one each), and cutting by UTF-16 code units where a length is given in those.
//
// UTF-8 texts are cut on their own bytes, never decoded and encoded again: the first part
// and the rest always join to the text they came from. A byte that is not part of valid
// UTF-8 is a character of its own (as the replacement mark a person would see for it), so
// text from a stored file or a peer that is not UTF-8 is counted and cut, never refused.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class QString;

namespace platform::text {

// The text's characters in order, each as its own bytes.
std::vector<std::string_view> graphemes(std::string_view utf8);

// How many characters the text has.
std::size_t graphemeCount(std::string_view utf8);
// The same for text held by a Qt control; a lone surrogate counts as one.
std::size_t graphemeCount(const QString& text);
// A literal is UTF-8 (it would otherwise convert to both kinds of text).
inline std::size_t graphemeCount(const char* utf8) {
  return graphemeCount(std::string_view(utf8));
}

// The first n characters (the whole text when it has fewer), and the bytes after them.
std::string firstGraphemes(std::string_view utf8, std::size_t n);
std::string afterFirstGraphemes(std::string_view utf8, std::size_t n);

// The longest start of the text that is at most maxUnits UTF-16 code units long, never
// cutting inside a character's sequence or surrogate pair (a character outside the Basic
// Multilingual Plane counts 2, a byte that is not part of valid UTF-8 counts 1).
std::string firstUtf16Units(std::string_view utf8, std::size_t maxUnits);

}  // namespace platform::text
