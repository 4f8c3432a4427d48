#pragma once
// Whole-file reads and replacements for the logs both programs rewrite at every entry.
#include <sys/types.h>
#include <optional>
#include <string>

namespace platform::text {

// The file's bytes; nullopt when it cannot be opened or read.
std::optional<std::string> readWholeFile(const std::string& path);

// Replaces the file whole through a temporary file beside it, so that a reader sees
// either the old or the new content. An existing file's mode is kept; a new file gets
// newFileMode. False, with the old file left as it was, when anything fails.
bool replaceWholeFile(const std::string& path, const std::string& content, mode_t newFileMode);

}  // namespace platform::text
