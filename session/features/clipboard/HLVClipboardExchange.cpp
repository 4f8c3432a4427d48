#include "session/features/clipboard/HLVClipboardExchange.h"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <map>

#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/store/UserDefaults.h"
#include "session/engine/connection/HLVViewerConnectionManager.h"
#include "session/engine/protocol/HLVCopyPasteEvent.h"
#include "session/engine/protocol/HLVMessageQueue.h"
#include "session/engine/state/HLVViewerAppInitializer.h"
#include "session/engine/util/HLVHelper.h"
#include "session/engine/util/HLVLogger.h"
#include "session/engine/util/HLVUserPrefManager.h"
#include "session/features/HLVSessionCommands.h"
#include "session/features/clipboard/HLVClipboardConversions.h"
#include "session/features/clipboard/HLVCopyPasteLoadingPanel.h"
#include "session/engine/EngineInternal.h"

namespace session {

using platform::dispatch::Clock;
using platform::dispatch::MainQueue;
using platform::ui::Pasteboard;
using platform::ui::PasteboardBytes;

namespace clipboard {
namespace {
using engine::launchState;
using engine::viewerLog;

constexpr const char* kTiff = "image/tiff";
constexpr const char* kHtml = "text/html";
constexpr const char* kRtf = "text/rtf";
constexpr const char* kText = "text/plain";
constexpr const char* kUriList = "text/uri-list";

bool contains(const std::vector<std::string>& types, const std::string& type) {
  return std::find(types.begin(), types.end(), type) != types.end();
}

// The image type a copy offers: TIFF first, else any image type.
std::optional<std::string> imageType(const std::vector<std::string>& types) {
  if (contains(types, kTiff))
    return std::string(kTiff);
  for (const std::string& type : types) {
    if (type.rfind("image/", 0) == 0)
      return type;
  }
  return std::nullopt;
}

// The text a copy offers (UTF-8).
std::optional<std::string> textType(const std::vector<std::string>& types) {
  for (const char* type : {kText, "text/plain;charset=utf-8"}) {
    if (contains(types, type))
      return std::string(type);
  }
  return std::nullopt;
}

// Host content written by any session program, and host files offered for pasting.
bool isOurOwnWrite(const std::vector<std::string>& types) {
  return contains(types, kSessionWriteMarker) ||
         contains(types, HLVViewerAppInitializer::kCustomPasteboardType);
}

}  // namespace

bool hasTypedClipboard(const std::string& osOfHost, std::int64_t hostVersion) {
  return (osOfHost == "2" && hostVersion >= 7620) || (osOfHost == "6" && hostVersion >= 103);
}

std::optional<TypedChoice> chooseTypedContent(const std::vector<std::string>& types,
                                              const std::string& osOfHost) {
  const auto image = imageType(types);
  const auto text = textType(types);
  const bool html = contains(types, kHtml);
  const bool rtf = contains(types, kRtf);
  if (!image && !html && !rtf && !text)
    return std::nullopt;
  if (osOfHost == "6") {
    if (!text)
      return std::nullopt;
    return TypedChoice{kStringCode, *text};
  }
  if (image)
    return TypedChoice{kTiffCode, *image};
  if (html)
    return TypedChoice{kHtmlCode, kHtml};
  if (rtf)
    return TypedChoice{kRtfCode, kRtf};
  return TypedChoice{kStringCode, *text};
}

}  // namespace clipboard

using namespace clipboard;

// What the clipboard's queue and the GUI thread's callbacks share; they may outlive the
// exchange by a moment, so they reach it only through owner, cleared when it goes.
struct HLVClipboardExchange::Shared {
  std::mutex mutex;
  HLVClipboardExchange* owner = nullptr;  // GUI thread only
  std::uint64_t lastPreparation = 0;
  std::set<std::uint64_t> running;
  std::set<std::uint64_t> cancelled;
  std::map<std::uint64_t, Clock::TimerId> panelTimers;
  Converter converter;
  std::condition_variable idle;
  // Host content: the one copy waiting for its conversion, the one item waiting for its write.
  struct HostContent {
    std::vector<std::uint8_t> data;
    std::uint32_t typeCode = 0;
    // The pasteboard's change count when the host's copy came.
    std::int64_t arrivedAt = 0;
  };
  struct HostItem {
    Pasteboard::Item item;
    std::int64_t arrivedAt = 0;
  };
  std::optional<HostContent> hostWaiting;
  std::optional<HostItem> itemWaiting;
  HostConverter hostConverter;
};

namespace {

void enqueueCopy(std::vector<std::uint8_t> data, std::int32_t code, bool CPEnabled, bool isFile) {
  auto* manager = HLVViewerConnectionManager::SharedController();
  if (!manager)
    return;
  auto reader = manager->readNWriter();
  if (!reader)
    return;
  HLVMessageQueue::sharedHLVMessageQueue().enqueEvent(std::make_unique<HLVCopyPasteEvent>(
      std::move(reader), std::move(data), code, CPEnabled, isFile));
}

}  // namespace

HLVClipboardExchange::HLVClipboardExchange(HLVSessionCommands& commands)
    : HLVClipboardExchange([&commands](const std::string& paths) {
        return commands.IsCopiedFileInsertedViaTV(paths);
      }) {
  filesOffered_ = [&commands](const std::string& paths) {
    commands.filesPart().setFilesToBeTransferred(paths);
  };
}

HLVClipboardExchange::HLVClipboardExchange(
    std::function<bool(const std::string&)> isCopiedFileInsertedViaTV)
    : isCopiedFileInsertedViaTV_(std::move(isCopiedFileInsertedViaTV)),
      shared_(std::make_shared<Shared>()),
      copyPasteOperationQueue_(
          std::make_unique<platform::dispatch::SerialQueue>("com.halvane.copyPasteOperation")),
      hostContentQueue_(
          std::make_unique<platform::dispatch::SerialQueue>("com.halvane.hostClipboard")) {
  shared_->owner = this;
}

HLVClipboardExchange::~HLVClipboardExchange() {
  std::map<std::uint64_t, Clock::TimerId> timers;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->owner = nullptr;
    timers.swap(shared_->panelTimers);
  }
  for (const auto& [id, timer] : timers)
    Clock::shared().cancel(timer);
  if (watchTimer_)
    Clock::shared().cancel(watchTimer_);
  if (pendingRead_)
    pendingRead_->cancel();
  copyPasteOperationQueue_.reset();  // lets what is being prepared finish
  hostContentQueue_.reset();
  delete loadingPanel_.data();
}

void HLVClipboardExchange::setConverterForTests(Converter converter) {
  std::lock_guard lock(shared_->mutex);
  shared_->converter = std::move(converter);
}

void HLVClipboardExchange::setHostConverterForTests(HostConverter converter) {
  std::lock_guard lock(shared_->mutex);
  shared_->hostConverter = std::move(converter);
}

// ---------------------------------------------------------------------------------------
// The watch

void HLVClipboardExchange::launchPasteBoardCountWatch(const std::stop_token& stop) {
  std::weak_ptr<Shared> weak = shared_;
  MainQueue::shared().async([weak] {
    if (auto shared = weak.lock(); shared && shared->owner)
      shared->owner->startWatch();
  });
  std::mutex m;
  std::condition_variable_any stopped;
  std::unique_lock lock(m);
  stopped.wait(lock, stop, [] { return false; });
  MainQueue::shared().async([weak] {
    if (auto shared = weak.lock(); shared && shared->owner)
      shared->owner->stopWatch();
  });
}

void HLVClipboardExchange::startWatch() {
  if (watchTimer_)
    return;
  // What the clipboard holds now was copied before: only later copies go to the host.
  changeCount_ = Pasteboard::general().changeCount();
  viewerLog("clipboard watch started");
  std::weak_ptr<Shared> weak = shared_;
  watchTimer_ = Clock::shared().schedule(std::chrono::seconds(1), true, [weak] {
    if (auto shared = weak.lock(); shared && shared->owner)
      shared->owner->checkPasteboard();
  });
}

void HLVClipboardExchange::stopWatch() {
  if (watchTimer_)
    Clock::shared().cancel(watchTimer_);
  watchTimer_ = 0;
  // What is read after the watch ended is not sent.
  if (pendingRead_)
    pendingRead_->cancel();
  pendingRead_.reset();
}

void HLVClipboardExchange::checkPasteboard() {
  Pasteboard& pasteboard = Pasteboard::general();
  const std::int64_t count = pasteboard.changeCount();
  if (count == changeCount_)
    return;
  // Seen again once the reconnection is over.
  if (launchState().isReconnectionStart())
    return;
  changeCount_ = count;
  // Only the newest copy goes to the host: a read still waiting for an older one is dropped.
  if (pendingRead_)
    pendingRead_->cancel();

  const std::string os = launchState().osOfHost();
  const bool typed = hasTypedClipboard(
      os, HLVUserPrefManager::integerFormatOfVersion(launchState().versionOfHost()));
  platform::ui::PasteboardReadRequest request;
  // Runs where the pasteboard is read: only the types and what was captured here.
  request.wanted = [os, typed](const std::vector<std::string>& types) {
    std::vector<std::string> wanted;
    if (isOurOwnWrite(types))
      return wanted;  // never read: a lazy offer of ours would take it for a paste
    if (contains(types, kUriList))
      wanted.push_back(kUriList);
    if (!typed) {
      if (auto type = textType(types))
        wanted.push_back(*type);
    } else if (auto choice = chooseTypedContent(types, os)) {
      wanted.push_back(choice->type);
    }
    return wanted;
  };
  const std::uint64_t read = ++lastRead_;
  std::weak_ptr<Shared> weak = shared_;
  request.done = [weak, read, os, typed](std::optional<platform::ui::PasteboardContents> found) {
    if (auto shared = weak.lock(); shared && shared->owner)
      shared->owner->copyRead(read, found, os, typed);
  };
  request.attempts = kReadAttempts;
  pendingRead_ = pasteboard.readContents(std::move(request));
}

void HLVClipboardExchange::copyRead(std::uint64_t read,
                                    const std::optional<platform::ui::PasteboardContents>& found,
                                    const std::string& os,
                                    bool typed) {
  // A newer copy's read replaced this one; or the session's watch has ended.
  if (read != lastRead_ || !watching())
    return;
  pendingRead_.reset();
  if (!found)
    viewerLog("the clipboard's owner did not answer: its copy is not sent");
  if (!found || found->types.empty() || isOurOwnWrite(found->types)) {
    offerFiles({});
    return;
  }
  const std::vector<std::string>& types = found->types;
  // The user's own copy: the latest change is no longer one of ours.
  auto& defaults = platform::store::UserDefaults::standard();
  if (defaults.stringForKey("manuallCopy") == "1") {
    defaults.setObject("manuallCopy", platform::store::PropertyList("0"));
    defaults.synchronize();
  }

  const PasteboardBytes* list = found->find(kUriList);
  const std::vector<std::string> paths =
      list ? Pasteboard::filePathsOfUriList(*list) : std::vector<std::string>();
  // A file manager's copy of one file carries its own type beside the URL; a lone URL
  // without it is content (a link copied as text).
  const bool fileCopy =
      !paths.empty() && (paths.size() > 1 || contains(types, platform::ui::kGnomeCopiedFiles) ||
                         contains(types, platform::ui::kKdeUriList));
  if (fileCopy) {
    sendFileList(paths);
    return;
  }
  // Files copied before are no longer what the clipboard holds: a host paste gets nothing.
  offerFiles({});
  viewerLog("a copy without files taken: no files offered to the host");

  if (!typed) {
    const auto type = textType(types);
    if (!type)
      return;
    if (const PasteboardBytes* text = found->find(*type); text && !text->empty())
      sendText(*text, kPlainTextCode, false);
    return;
  }
  const auto choice = chooseTypedContent(types, os);
  if (!choice)
    return;
  const PasteboardBytes* data = found->find(choice->type);
  if (!data) {
    HLVHelper::showClipboardtransferNotificationBannerForType(3);
    return;
  }
  sendCopiedDataToSocket(choice->code, *data, true);
}

void HLVClipboardExchange::sendText(const PasteboardBytes& text,
                                    std::int32_t code,
                                    bool CPEnabled) {
  // The copy into the message is made off the GUI thread: a copy may be large.
  copyPasteOperationQueue_->async(
      [text, code, CPEnabled] { enqueueCopy(text.toVector(), code, CPEnabled, false); });
}

void HLVClipboardExchange::offerFiles(const std::string& list) {
  if (filesOffered_)
    filesOffered_(list);
}

void HLVClipboardExchange::sendFileList(const std::vector<std::string>& paths) {
  std::string list;
  for (const std::string& path : paths) {
    if (path.size() >= kMaxListedPathLength)
      continue;
    if (!list.empty())
      list += '\n';
    list += path;
  }
  // Only a list announced to the host can be asked for by it.
  offerFiles({});
  if (isCopiedFileInsertedViaTV_ && isCopiedFileInsertedViaTV_(list))
    return;
  auto* manager = HLVViewerConnectionManager::SharedController();
  if (list.empty() || !manager || !manager->CheckIfVersionIsCompatible())
    return;
  offerFiles(list);
  viewerLog("copied files announced to the host: " +
            std::to_string(std::count(list.begin(), list.end(), '\n') + 1) + " file(s)");
  copyPasteOperationQueue_->async([list] {
    enqueueCopy(std::vector<std::uint8_t>(list.begin(), list.end()), kPlainTextCode, false, true);
  });
}

// ---------------------------------------------------------------------------------------
// Typed sends

std::uint64_t HLVClipboardExchange::sendCopiedDataToSocket(std::int32_t typeCode,
                                                           PasteboardBytes data,
                                                           bool CPEnabled) {
  std::uint64_t id = 0;
  {
    std::lock_guard lock(shared_->mutex);
    id = ++shared_->lastPreparation;
    shared_->running.insert(id);
  }
  std::weak_ptr<Shared> weak = shared_;
  const Clock::TimerId timer = Clock::shared().schedule(std::chrono::seconds(2), false, [weak, id] {
    auto shared = weak.lock();
    if (!shared)
      return;
    // The clock's timers run on the GUI thread, or on a test's thread that stands for it.
    MainQueue::shared().sync([&] {
      if (shared->owner)
        shared->owner->showPanel(id);
    });
  });
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->running.count(id))
      shared_->panelTimers[id] = timer;
  }
  copyPasteOperationQueue_->async(
      [shared = shared_, id, typeCode, data = std::move(data), CPEnabled] {
        Converter converter;
        {
          std::lock_guard lock(shared->mutex);
          converter = shared->converter;
        }
        std::optional<std::vector<std::uint8_t>> payload;
        if (converter)
          payload = converter(typeCode, data);
        else if (typeCode == kTiffCode)
          payload = convertTIFFDatatoJPGData(data.span());
        else
          payload = data.toVector();
        bool cancelled = false;
        Clock::TimerId panelTimer = 0;
        {
          std::lock_guard lock(shared->mutex);
          shared->running.erase(id);
          cancelled = shared->cancelled.erase(id) > 0;
          if (auto t = shared->panelTimers.find(id); t != shared->panelTimers.end()) {
            panelTimer = t->second;
            shared->panelTimers.erase(t);
          }
        }
        if (panelTimer)
          Clock::shared().cancel(panelTimer);
        shared->idle.notify_all();
        std::weak_ptr<Shared> weak = shared;
        MainQueue::shared().async([weak, id] {
          if (auto s = weak.lock(); s && s->owner)
            s->owner->preparationEnded(id);
        });
        if (cancelled) {
          viewerLog("Copy/Paste content sending cancelled");
          return;
        }
        if (!payload)
          return;  // no image could be made of it: nothing sent
        enqueueCopy(std::move(*payload), typeCode, CPEnabled, false);
      });
  return id;
}

void HLVClipboardExchange::showPanel(std::uint64_t preparation) {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->panelTimers.erase(preparation);
    if (!shared_->running.count(preparation))
      return;
  }
  if (!loadingPanel_) {
    loadingPanel_ =
        new HLVCopyPasteLoadingPanel([this] { cancelSendingCopyPasteContent(panelPreparation_); });
  }
  panelPreparation_ = preparation;
  loadingPanel_->show();
  loadingPanel_->raise();
  loadingPanel_->activateWindow();
}

void HLVClipboardExchange::preparationEnded(std::uint64_t preparation) {
  if (loadingPanel_ && panelPreparation_ == preparation) {
    loadingPanel_->close();
    loadingPanel_->deleteLater();
    loadingPanel_ = nullptr;
    panelPreparation_ = 0;
  }
}

void HLVClipboardExchange::cancelSendingCopyPasteContent(std::uint64_t preparation) {
  {
    // A cancel that comes after its preparation ended changes nothing.
    std::lock_guard lock(shared_->mutex);
    if (shared_->running.count(preparation))
      shared_->cancelled.insert(preparation);
  }
  if (loadingPanel_ && panelPreparation_ == preparation) {
    loadingPanel_->deleteLater();
    loadingPanel_ = nullptr;
    panelPreparation_ = 0;
  }
}

void HLVClipboardExchange::waitForPreparations() {
  copyPasteOperationQueue_->drain();
  hostContentQueue_->drain();
}

std::size_t HLVClipboardExchange::hostContentWaiting() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->hostWaiting ? 1 : 0;
}

// ---------------------------------------------------------------------------------------
// Host content in

bool HLVClipboardExchange::updatePasteboardWithData(const std::vector<std::uint8_t>& data,
                                                    std::uint32_t typeCode) {
  if (data.empty()) {
    viewerLog("Copied data from host is incorrect or corrupted");
    return false;
  }
  if (!isWritableHostData(data, typeCode)) {
    viewerLog("Pasteboard type " + std::to_string(typeCode) + " not written");
    return false;
  }
  // The reader's thread only hands the content over: deriving text from rich content and
  // decoding pictures take the host content's own queue, so a slow or hostile payload never
  // stalls the session's messages nor the user's copies. One copy waits at most: a newer one
  // takes its place (the older would only be overwritten on the pasteboard), and a conversion
  // is queued only for a slot that was empty.
  // Copied, and the copy it replaces freed, outside the lock.
  std::optional<Shared::HostContent> content(
      Shared::HostContent{data, typeCode, Pasteboard::general().changeCount()});
  bool queue = false;
  {
    std::lock_guard lock(shared_->mutex);
    queue = !shared_->hostWaiting;
    shared_->hostWaiting.swap(content);
  }
  content.reset();
  if (queue)
    hostContentQueue_->async([shared = shared_] { convertHostContent(shared); });
  return true;
}

void HLVClipboardExchange::convertHostContent(const std::shared_ptr<Shared>& shared) {
  std::optional<Shared::HostContent> content;
  HostConverter converter;
  {
    std::lock_guard lock(shared->mutex);
    content.swap(shared->hostWaiting);
    converter = shared->hostConverter;
  }
  if (!content)
    return;
  const std::uint32_t typeCode = content->typeCode;
  const std::int64_t arrivedAt = content->arrivedAt;
  // Moved, not copied, into the item: host content may be tens of megabytes.
  std::optional<Pasteboard::Item> item =
      converter ? converter(std::move(content->data), typeCode)
                : hostPasteboardItem(std::move(content->data), typeCode);
  content.reset();
  if (!item) {
    viewerLog("Pasteboard type " + std::to_string(typeCode) + " not written");
    HLVHelper::showClipboardtransferNotificationBannerForType(1);
    return;
  }
  const std::string pid = std::to_string(::getpid());
  (*item)[kSessionWriteMarker] = std::vector<std::uint8_t>(pid.begin(), pid.end());
  auto& defaults = platform::store::UserDefaults::standard();
  defaults.setObject("manuallCopy", platform::store::PropertyList("1"));
  defaults.synchronize();
  // The write waits in a slot of one as well: a busy GUI thread never gathers host items.
  std::optional<Shared::HostItem> written(Shared::HostItem{std::move(*item), arrivedAt});
  bool post = false;
  {
    std::lock_guard lock(shared->mutex);
    post = !shared->itemWaiting;
    shared->itemWaiting.swap(written);
  }
  written.reset();
  // Never waits for the GUI thread.
  if (post)
    MainQueue::shared().async([shared] { writeHostItem(shared); });
  viewerLog("Pasteboard type: " + std::to_string(typeCode));
}

void HLVClipboardExchange::writeHostItem(const std::shared_ptr<Shared>& shared) {
  std::optional<Shared::HostItem> waiting;
  {
    std::lock_guard lock(shared->mutex);
    waiting.swap(shared->itemWaiting);
  }
  if (!waiting)
    return;
  Pasteboard& pasteboard = Pasteboard::general();
  // A copy made here after the host's came (another program holds the clipboard since) is
  // the newer: the host's older content does not take its place.
  if (pasteboard.changeCount() != waiting->arrivedAt && !pasteboard.holdsOwnContents()) {
    viewerLog("the host's copy is older than a copy made here since: not written");
    return;
  }
  std::vector<Pasteboard::Item> items;
  items.push_back(std::move(waiting->item));
  waiting.reset();
  pasteboard.clearContents();
  pasteboard.writeItems(items);
  // Only now is the host's copy here to paste.
  HLVHelper::showClipboardtransferNotificationBannerForType(0);
}

void HLVClipboardExchange::ClearCustomDataFromPasteBoard() {
  auto& main = MainQueue::shared();
  if (main.isMainThread()) {
    HLVClipboardPart::ClearCustomDataFromPasteBoard();
    return;
  }
  main.async([] { HLVViewerAppInitializer::ClearCustomDataFromPasteBoard(); });
}

}  // namespace session
