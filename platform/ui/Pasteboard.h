#pragma once
// The general pasteboard (the desktop clipboard) as a list of items, each holding data under
// one or more types. Our own data carries a private marker type, so that the program can
// tell what it wrote itself and take it away again when the session ends.
//
// Types are MIME types. What the session's clipboard exchange reads and writes:
//   image       "image/tiff", or any "image/…" type Qt reads; an image written here is
//               offered under "image/tiff" (its bytes) and as a decoded image, so programs
//               also get "image/png"
//   HTML        "text/html"        RTF   "text/rtf"        text  "text/plain" (UTF-8)
//   RTFD        kRtfdType, a private type: only this program writes it
//   files       "text/uri-list"; a file manager's copy also carries kGnomeCopiedFiles or
//               kKdeUriList, which tells it from a single URL copied as text
//
// GUI thread only for the Qt pasteboard (the desktop clipboard is the GUI thread's); the
// in-memory one is safe from any thread.
//
// Reading what another program copied means asking that program, which may answer slowly or
// never: the watch that sends copies to the host reads with readContents, which never waits
// on the calling thread and gives each question a bounded time.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform::ui {

// Bytes read from the pasteboard, shared with it rather than copied (a clipboard may hold
// tens of megabytes); safe to hand to another thread.
class PasteboardBytes {
 public:
  PasteboardBytes() = default;
  explicit PasteboardBytes(std::vector<std::uint8_t> bytes);
  // Keeps owner alive for as long as the bytes at data are read.
  PasteboardBytes(std::shared_ptr<const void> owner, const std::uint8_t* data, std::size_t size)
      : owner_(std::move(owner)), data_(data), size_(size) {}
  std::span<const std::uint8_t> span() const { return {data_, size_}; }
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::vector<std::uint8_t> toVector() const { return {data_, data_ + size_}; }

 private:
  std::shared_ptr<const void> owner_;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// What one read of the pasteboard found: the types it lists (of every item, in order, each
// once) and the bytes of those asked for that the pasteboard gave.
struct PasteboardContents {
  std::vector<std::string> types;
  std::map<std::string, PasteboardBytes> data;
  // The bytes of a type; nullptr when it was not asked for or not given.
  const PasteboardBytes* find(const std::string& type) const {
    const auto found = data.find(type);
    return found == data.end() ? nullptr : &found->second;
  }
};

// One read under way. A cancelled read never reports; a read started after it is not held up
// by it for longer than it takes to notice.
class PasteboardRead {
 public:
  void cancel() { cancelled_.store(true); }
  bool cancelled() const { return cancelled_.load(); }

 private:
  std::atomic<bool> cancelled_{false};
};

struct PasteboardReadRequest {
  // Given the listed types, which to fetch the bytes of. Called on whichever thread reads,
  // so it looks only at its argument and what it captured.
  std::function<std::vector<std::string>(const std::vector<std::string>& types)> wanted;
  // The result, run through post. nullopt: the pasteboard's owner did not answer in time.
  std::function<void(std::optional<PasteboardContents>)> done;
  // Runs done where the caller wants it; by default on the main queue.
  std::function<void(std::function<void()>)> post;
  // How often a wanted type is asked for while the owner gives nothing for it.
  int attempts = 1;
};

inline constexpr const char* kRtfdType = "application/x-halvane-rtfd";
inline constexpr const char* kGnomeCopiedFiles = "x-special/gnome-copied-files";
inline constexpr const char* kKdeUriList = "application/x-kde4-urilist";

class Pasteboard {
 public:
  // type -> bytes
  using Item = std::map<std::string, std::vector<std::uint8_t>>;
  // Gives the bytes of one type of a lazy offer when a program asks for them.
  using DataProvider = std::function<std::vector<std::uint8_t>(const std::string& type)>;

  virtual ~Pasteboard() = default;

  // The types of every item, in order; empty when the pasteboard holds nothing. Listing
  // types never fetches data, a lazy offer's included.
  virtual std::vector<std::vector<std::string>> itemTypes() const = 0;
  // Empties the pasteboard.
  virtual void clearContents() = 0;
  // Replaces the contents with these items.
  virtual void writeItems(const std::vector<Item>& items) = 0;

  // The bytes of the first item that has this type; nullopt when none has. Asking a lazy
  // offer of this process calls its provider: the session's own watch therefore looks at
  // the types first and never reads an offer it recognises by its marker.
  virtual std::optional<PasteboardBytes> dataForType(const std::string& type) const;
  // Grows by one at every change of the contents, this program's writes and other
  // programs' copies alike (the clipboard's change signal); starts at 0.
  virtual std::int64_t changeCount() const;
  // Replaces the contents with one item whose types are listed at once and whose data is
  // made only when a program pastes: provider(type) is called then, on the GUI thread.
  // eager holds types whose bytes are known now (a marker, say); they are listed too.
  virtual void offerLazily(const std::vector<std::string>& lazyTypes,
                           DataProvider provider,
                           const Item& eager = {});

  // Reads the types and the wanted bytes without waiting on the calling thread; done runs
  // later through request.post, never inside this call. The in-memory pasteboard (and the
  // default) reads at once on the calling thread, which costs nothing there; the desktop's
  // reads another program's copy on a thread of its own (see makeQtPasteboard).
  virtual std::shared_ptr<PasteboardRead> readContents(PasteboardReadRequest request);

  // Whether what the pasteboard holds was put there by this program, so that looking at it
  // asks no other program. Only the desktop's can say no (on X11, for another program's copy).
  virtual bool holdsOwnContents() const { return true; }

  // The local paths of the file URLs on the pasteboard ("text/uri-list"), in order.
  std::vector<std::string> filePaths() const;
  // The local paths of the file URLs of a "text/uri-list", in order.
  static std::vector<std::string> filePathsOfUriList(const PasteboardBytes& list);

  // The desktop clipboard; tests replace it with a MemoryPasteboard.
  static Pasteboard& general();
  static void setGeneral(std::shared_ptr<Pasteboard> pasteboard);
};

// On QClipboard (main thread; without an application object it holds nothing). The clipboard holds
// one data object: it counts as one item, except that a list of several URLs (files copied in a
// file manager) counts one item per URL, the first of which also holds the other types. Types are
// MIME types; the marker types are private "application/x-…" ones.
//
// readContents: on X11, another program's copy is read by a SelectionReader on a connection
// and thread of its own, so the GUI thread never waits for that program; what this program
// put on the clipboard itself is read from its own data at once. Elsewhere (offscreen, a
// Wayland session) the clipboard is read through Qt on the GUI thread, once per read, and
// done is posted after it: offscreen the clipboard lives in this process and costs nothing;
// on Wayland Qt reads another program's copy through a pipe that it gives up on after about
// a second without data, so an owner that does not answer delays the GUI thread by that
// much, once per copy, rather than for as long as it likes.
std::shared_ptr<Pasteboard> makeQtPasteboard();

// In memory, for tests; safe to use from any thread. A lazy offer's data is made at the
// first dataForType of one of its types (counted by providerCalls).
class MemoryPasteboard : public Pasteboard {
 public:
  std::vector<std::vector<std::string>> itemTypes() const override;
  void clearContents() override;
  void writeItems(const std::vector<Item>& items) override;
  std::optional<PasteboardBytes> dataForType(const std::string& type) const override;
  std::int64_t changeCount() const override;
  void offerLazily(const std::vector<std::string>& lazyTypes,
                   DataProvider provider,
                   const Item& eager = {}) override;
  std::vector<Item> items() const;
  int clears() const;
  int providerCalls() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Item> items_;
  std::vector<std::string> lazyTypes_;
  DataProvider provider_;
  mutable int providerCalls_ = 0;
  int clears_ = 0;
  std::int64_t changes_ = 0;
};

}  // namespace platform::ui
