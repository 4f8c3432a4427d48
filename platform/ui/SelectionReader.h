#pragma once
// Reads the X clipboard (the CLIPBOARD selection) on an X connection and a thread of its own,
// so that a program that owns the clipboard and answers slowly, or never, holds up nobody
// but this thread.
//
// One read: ask the owner for its TARGETS, let the caller pick the types it wants, then ask
// for each of them in turn (an answer larger than the owner sends at once arrives in INCR
// pieces). Each question gets a bounded time, counted again whenever a piece arrives; an
// owner that lets it pass without a word ends the read: TARGETS unanswered gives "no
// contents", a type unanswered is left out and no further type is asked for. Reads run one
// after another; a cancelled one stops at once and never reports.
//
// The types are given as the toolkit names them on X11 ("text/plain" for UTF8_STRING, STRING
// and TEXT; "text/uri-list" also for text/x-moz-url; other targets by their atom names) and
// their bytes as it would hand them to this program: text as UTF-8, HTML and URI lists sent
// as UTF-16 turned into UTF-8, one trailing NUL of 8-bit text dropped, the rest as sent.
// PIXMAP and BITMAP targets (a handle into the owner's server resources, no image bytes) are
// not listed.
//
// An answer is taken up to a cap (by default what one clipboard message carries once
// inflated): a type whose answer, whole or in pieces, goes past it is left out and the read
// ends there, with what it gave so far.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "platform/ui/Pasteboard.h"

namespace platform::ui {

class SelectionReader {
 public:
  static constexpr std::chrono::milliseconds kDefaultBound{2000};
  // The most a clipboard message from the session carries once inflated: nothing larger
  // could reach the host, so nothing larger is held in memory.
  static constexpr std::size_t kMaxAnswerBytes = 64u << 20;

  // Connects to the X display named (empty: $DISPLAY). The bound is measured on the shared
  // clock (platform::dispatch::Clock), so tests move it with the virtual one. `maxBytes`
  // caps the bytes of one type's answer.
  explicit SelectionReader(const std::string& display = {},
                           std::chrono::milliseconds bound = kDefaultBound,
                           std::size_t maxBytes = kMaxAnswerBytes);
  ~SelectionReader();
  SelectionReader(const SelectionReader&) = delete;
  SelectionReader& operator=(const SelectionReader&) = delete;

  // Whether the display took the connection; a reader without one reports "no contents".
  bool available() const;
  // Queues a read (any thread); its result goes through request.post.
  std::shared_ptr<PasteboardRead> read(PasteboardReadRequest request);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::ui
