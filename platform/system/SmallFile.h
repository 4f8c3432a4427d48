#pragma once
// Reading the kernel's small text files (/proc, /sys).
#include <cstddef>
#include <string>

namespace platform::system {

// The file's bytes, at most maxBytes of them; empty when it cannot be opened. A read
// that fails part way (a process that exits while its /proc entry is read, an interface
// that goes away) gives what was read before, never an exception.
std::string readSmallFile(const std::string& path, std::size_t maxBytes = 1 << 20);

}  // namespace platform::system
