#pragma once
// The clipboard kept in step with the host's, both ways.
//
// This computer to the host: a one-second timer on the GUI thread compares the
// pasteboard's change count with the last one handled; a change starts a read of the
// pasteboard that never waits on the GUI thread (the program that copied may answer slowly
// or never) and reports back to it. A later change supersedes a read still under way, so
// only the newest copy is sent, and a read that ends after the watch stopped sends nothing.
// What was read goes to the clipboard's own serial queue, which converts it (images are
// shrunk there, never on the GUI thread) and queues one clipboard message. A preparation
// still running after 2 seconds shows the progress panel; its cancel drops that
// preparation's send and no other.
//
// The host to this computer: updatePasteboardWithData checks the content on the calling
// thread (the session's reader) and leaves it in a slot of one: a newer host copy replaces
// one not yet converted, since only the newest ends on the pasteboard anyway, so a host that
// streams content queues nothing beyond one copy. Host content is converted on a queue of its
// own, never ahead of the user's copies to the host, and the item waits in a second slot of
// one for its write on the GUI thread; "Clipboard Transfer Complete" shows once it is
// written. Every write of ours carries kSessionWriteMarker, so that no session program sends
// it back to the host, however many run; "manuallCopy" is still written for the programs
// that read it.
#include <QPointer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/ui/Pasteboard.h"
#include "session/features/HLVFeatureParts.h"
#include "session/features/clipboard/HLVClipboardConversions.h"
#include "session/features/clipboard/HLVClipboardHtml.h"
#include "session/features/clipboard/HLVCopyPasteLoadingPanel.h"

namespace platform::dispatch {
class SerialQueue;
}

namespace session {

namespace clipboard {

// Marks what a session program wrote to the pasteboard; its value is the writer's pid.
inline constexpr const char* kSessionWriteMarker = "application/x-halvane-session-write";

// Paths this long or longer are left out of a file list.
inline constexpr std::size_t kMaxListedPathLength = 256;
// Reads of the pasteboard before a typed copy counts as unreadable.
inline constexpr int kReadAttempts = 4;

// The host takes and sends type codes and gzip payloads.
bool hasTypedClipboard(const std::string& osOfHost, std::int64_t hostVersion);

// What a typed copy sends: the type code and the pasteboard type its payload is read from.
struct TypedChoice {
  std::int32_t code = 0;
  std::string type;
  bool operator==(const TypedChoice&) const = default;
};
// The first of image, HTML, RTF, text that the types offer, as the host's OS takes it: a
// Linux host gets the text of any of them (code 4003), a Mac host each in its own code.
// RTFD is never chosen: the only RTFD a pasteboard holds here is host content this
// program wrote, which goes back to no host. nullopt: nothing to send.
std::optional<TypedChoice> chooseTypedContent(const std::vector<std::string>& types,
                                              const std::string& osOfHost);

}  // namespace clipboard

class HLVClipboardExchange : public HLVClipboardPart {
 public:
  explicit HLVClipboardExchange(HLVSessionCommands& commands);
  // With the one question it asks of the file side: whether copied paths are another
  // remote-control program's temporary copies.
  explicit HLVClipboardExchange(std::function<bool(const std::string&)> isCopiedFileInsertedViaTV);
  ~HLVClipboardExchange() override;

  // The engine's watch thread: starts the GUI thread's one-second timer, waits for its
  // stop, and stops the timer.
  void launchPasteBoardCountWatch(const std::stop_token& stop) override;
  // Any thread: host content into the pasteboard (converted on the clipboard's queue,
  // written on the GUI thread). false, with the pasteboard left as it was, for no data, an
  // unknown type code or an image whose header no reader takes.
  bool updatePasteboardWithData(const std::vector<std::uint8_t>& data,
                                std::uint32_t typeCode) override;
  // Any thread; the pasteboard is touched on the GUI thread.
  void ClearCustomDataFromPasteBoard() override;

  // ---- The watch (GUI thread) ----
  void startWatch();
  void stopWatch();
  bool watching() const { return watchTimer_ != 0; }
  // One round: starts reading the user's latest copy, which is then sent once.
  void checkPasteboard();
  // Whether a read started by the watch has not reported yet.
  bool reading() const { return pendingRead_ != nullptr; }

  // ---- Typed sends ----
  // Queues the preparation of one typed message; its number.
  std::uint64_t sendCopiedDataToSocket(std::int32_t typeCode,
                                       platform::ui::PasteboardBytes data,
                                       bool CPEnabled);
  // The panel's cancel (GUI thread): drops that preparation's send, if it still runs.
  void cancelSendingCopyPasteContent(std::uint64_t preparation);
  HLVCopyPasteLoadingPanel* loadingPanel() const { return loadingPanel_.data(); }
  // Waits until every preparation and host conversion queued so far has finished (tests,
  // benchmarks).
  void waitForPreparations();
  // Host content handed over and not yet taken for conversion: 0 or 1.
  std::size_t hostContentWaiting() const;

  // Tests: the conversion of a typed payload (by default the image conversion for 4005,
  // the bytes unchanged otherwise); nullptr restores it.
  using Converter = std::function<std::optional<std::vector<std::uint8_t>>(
      std::int32_t typeCode,
      const platform::ui::PasteboardBytes& data)>;
  void setConverterForTests(Converter converter);
  // Tests: the conversion of host content (hostPasteboardItem by default); nullptr restores
  // it.
  using HostConverter = std::function<std::optional<platform::ui::Pasteboard::Item>(
      std::vector<std::uint8_t> data,
      std::uint32_t typeCode)>;
  void setHostConverterForTests(HostConverter converter);
  // Tests: what the watch tells the files part.
  void setFilesOfferedForTests(std::function<void(const std::string&)> offered) {
    filesOffered_ = std::move(offered);
  }

 private:
  struct Shared;
  // What a read of the pasteboard found (GUI thread).
  void copyRead(std::uint64_t read,
                const std::optional<platform::ui::PasteboardContents>& contents,
                const std::string& os,
                bool typed);
  void sendText(const platform::ui::PasteboardBytes& text, std::int32_t code, bool CPEnabled);
  void sendFileList(const std::vector<std::string>& paths);
  // Tells the files part which local files a host paste may send; empty: none.
  void offerFiles(const std::string& list);
  void showPanel(std::uint64_t preparation);
  // Host content (its queue): the waiting copy converted; then its write (GUI thread).
  static void convertHostContent(const std::shared_ptr<Shared>& shared);
  static void writeHostItem(const std::shared_ptr<Shared>& shared);
  void preparationEnded(std::uint64_t preparation);

  std::function<bool(const std::string&)> isCopiedFileInsertedViaTV_;
  // Tells the files part which local files a host paste would send.
  std::function<void(const std::string&)> filesOffered_;

  std::shared_ptr<Shared> shared_;
  std::unique_ptr<platform::dispatch::SerialQueue> copyPasteOperationQueue_;
  // Host content's conversions, apart from the user's copies.
  std::unique_ptr<platform::dispatch::SerialQueue> hostContentQueue_;
  platform::dispatch::Clock::TimerId watchTimer_ = 0;
  std::int64_t changeCount_ = 0;
  std::shared_ptr<platform::ui::PasteboardRead> pendingRead_;
  std::uint64_t lastRead_ = 0;
  QPointer<HLVCopyPasteLoadingPanel> loadingPanel_;
  std::uint64_t panelPreparation_ = 0;
};

}  // namespace session
