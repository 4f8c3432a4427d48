#pragma once
// The general pasteboard (the desktop clipboard) as a list of items, each holding data under
// one or more types. Our own data carries a private marker type, so that the program can
// tell what it wrote itself and take it away again when the session ends.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform::ui {

class Pasteboard {
 public:
  // type -> bytes
  using Item = std::map<std::string, std::vector<std::uint8_t>>;

  virtual ~Pasteboard() = default;

  // The types of every item, in order; empty when the pasteboard holds nothing.
  virtual std::vector<std::vector<std::string>> itemTypes() const = 0;
  // Empties the pasteboard.
  virtual void clearContents() = 0;
  // Replaces the contents with these items.
  virtual void writeItems(const std::vector<Item>& items) = 0;

  // The desktop clipboard; tests replace it with a MemoryPasteboard.
  static Pasteboard& general();
  static void setGeneral(std::shared_ptr<Pasteboard> pasteboard);
};

// On QClipboard (main thread; without an application object it holds nothing). The clipboard holds
// one data object: it counts as one item, except that a list of several URLs (files copied in a
// file manager) counts one item per URL, the first of which also holds the other types. Types are
// MIME types; the marker types are private "application/x-…" ones.
std::shared_ptr<Pasteboard> makeQtPasteboard();

// In memory, for tests; safe to use from any thread.
class MemoryPasteboard : public Pasteboard {
 public:
  std::vector<std::vector<std::string>> itemTypes() const override;
  void clearContents() override;
  void writeItems(const std::vector<Item>& items) override;
  std::vector<Item> items() const;
  int clears() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Item> items_;
  int clears_ = 0;
};

}  // namespace platform::ui
