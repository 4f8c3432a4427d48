#include "session/features/clipboard/HLVClipboardExchange.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <string_view>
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

namespace {

bool isSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

char lower(unsigned char c) {
  return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
}

void appendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The character reference at html[at] ('&'): its UTF-8 and its length; nullopt when none
// is recognised (the '&' then stands as written).
std::optional<std::pair<std::string, std::size_t>> characterReference(std::string_view html,
                                                                      std::size_t at) {
  // The longest reference taken: "&#x10FFFF;" and the named ones below.
  const std::string_view rest = html.substr(at, 12);
  const std::size_t semicolon = rest.find(';');
  if (semicolon == std::string_view::npos || semicolon < 2)
    return std::nullopt;
  const std::string_view name = rest.substr(1, semicolon - 1);
  static const std::pair<std::string_view, std::string_view> kNamed[] = {
      {"amp", "&"},   {"lt", "<"},         {"gt", ">"},          {"quot", "\""},
      {"apos", "'"},  {"nbsp", "\xC2\xA0"}, {"copy", "\xC2\xA9"}, {"reg", "\xC2\xAE"},
      {"mdash", "\xE2\x80\x94"}, {"ndash", "\xE2\x80\x93"},       {"hellip", "\xE2\x80\xA6"},
  };
  for (const auto& [entity, text] : kNamed) {
    if (name == entity)
      return std::pair{std::string(text), semicolon + 1};
  }
  if (name[0] != '#' || name.size() < 2)
    return std::nullopt;
  const bool hex = name[1] == 'x' || name[1] == 'X';
  const std::string_view digits = name.substr(hex ? 2 : 1);
  if (digits.empty())
    return std::nullopt;
  std::uint32_t cp = 0;
  for (const char c : digits) {
    int value = -1;
    if (c >= '0' && c <= '9')
      value = c - '0';
    else if (hex && lower(static_cast<unsigned char>(c)) >= 'a' &&
             lower(static_cast<unsigned char>(c)) <= 'f')
      value = lower(static_cast<unsigned char>(c)) - 'a' + 10;
    if (value < 0)
      return std::nullopt;
    cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(value);
    if (cp > 0x10FFFF)
      return std::nullopt;
  }
  // Nothing, surrogate halves and controls other than the white-space ones are no text.
  if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF) || (cp < 0x20 && !isSpace(static_cast<unsigned char>(cp))))
    return std::nullopt;
  std::string out;
  appendUtf8(out, cp);
  return std::pair{out, semicolon + 1};
}

bool isBlockTag(std::string_view tag) {
  static const std::string_view kBlocks[] = {
      "br", "p",  "div", "li", "tr", "h1", "h2",         "h3", "h4",  "h5",      "h6",
      "ul", "ol", "dl",  "dt", "dd", "hr", "blockquote", "pre", "table", "section", "article",
  };
  return std::find(std::begin(kBlocks), std::end(kBlocks), tag) != std::end(kBlocks);
}

}  // namespace

std::string htmlTextBounded(std::span<const std::uint8_t> bytes, std::size_t maxText) {
  const std::string_view html(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::string out;
  bool pendingSpace = false;
  auto lineEnd = [&](char end) {
    pendingSpace = false;
    if (!out.empty() && out.back() != '\n')
      out += end;
  };
  std::size_t at = 0;
  while (at < html.size() && out.size() < maxText) {
    const unsigned char c = static_cast<unsigned char>(html[at]);
    if (c == '<') {
      if (html.compare(at, 4, "<!--") == 0) {
        const std::size_t end = html.find("-->", at + 4);
        at = end == std::string_view::npos ? html.size() : end + 3;
        continue;
      }
      std::size_t i = at + 1;
      const bool closing = i < html.size() && html[i] == '/';
      if (closing)
        ++i;
      std::string tag;
      // A tag's name starts with a letter.
      while (i < html.size() && tag.size() < 16 &&
             (!tag.empty() || std::isalpha(static_cast<unsigned char>(html[i]))) &&
             std::isalnum(static_cast<unsigned char>(html[i])))
        tag += lower(static_cast<unsigned char>(html[i++]));
      if (tag.empty() && !(i < html.size() && (html[i] == '!' || html[i] == '?'))) {
        // A "<" that opens no tag is text.
        if (pendingSpace && !out.empty() && out.back() != '\n')
          out += ' ';
        pendingSpace = false;
        out += '<';
        ++at;
        continue;
      }
      // To the tag's end, past quoted attribute values.
      char quote = 0;
      while (i < html.size() && (quote || html[i] != '>')) {
        if (quote && html[i] == quote)
          quote = 0;
        else if (!quote && (html[i] == '"' || html[i] == '\''))
          quote = html[i];
        ++i;
      }
      const bool selfClosing = i > at && i < html.size() && html[i - 1] == '/';
      at = i < html.size() ? i + 1 : html.size();
      if (!closing && !selfClosing &&
          (tag == "script" || tag == "style" || tag == "title")) {
        // Raw text, left out whole: to its closing tag, or the end. (A head's other parts are
        // tags, and its end tag may be left out: it is not skipped as one.)
        const std::string close = "</" + tag;
        std::size_t from = at;
        for (;;) {
          const std::size_t end = html.find("</", from);
          if (end == std::string_view::npos) {
            at = html.size();
            break;
          }
          bool same = end + close.size() <= html.size();
          for (std::size_t k = 2; same && k < close.size(); ++k)
            same = lower(static_cast<unsigned char>(html[end + k])) == close[k];
          if (same) {
            const std::size_t gt = html.find('>', end);
            at = gt == std::string_view::npos ? html.size() : gt + 1;
            break;
          }
          from = end + 2;
        }
        continue;
      }
      if (isBlockTag(tag))
        lineEnd('\n');
      else if (tag == "td" || tag == "th")
        pendingSpace = true;
      continue;
    }
    if (isSpace(c)) {
      pendingSpace = true;
      ++at;
      continue;
    }
    if (pendingSpace && !out.empty() && out.back() != '\n')
      out += ' ';
    pendingSpace = false;
    if (c == '&') {
      if (auto reference = characterReference(html, at)) {
        out += reference->first;
        at += reference->second;
        continue;
      }
    }
    out += static_cast<char>(c);
    ++at;
  }
  if (out.size() >= maxText) {
    out.resize(maxText);
    // Cut, but not in the middle of a character.
    std::size_t lead = out.size();
    while (lead > 0 && (static_cast<unsigned char>(out[lead - 1]) & 0xC0) == 0x80)
      --lead;
    if (lead > 0) {
      const unsigned char b = static_cast<unsigned char>(out[lead - 1]);
      const std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
      if (out.size() - (lead - 1) < length)
        out.resize(lead - 1);
    }
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
    out.pop_back();
  return out;
}

std::optional<Pasteboard::Item> hostPasteboardItem(std::vector<std::uint8_t> data,
                                                   std::uint32_t typeCode) {
  if (static_cast<std::int32_t>(typeCode) != kHtmlCode || data.size() <= kLargeHtml)
    return pasteboardItemForHostData(std::move(data), typeCode);
  Pasteboard::Item item;
  const std::string text =
      data.size() <= kMaxDerivedTextSource ? htmlTextBounded(data) : std::string();
  item["text/html"] = std::move(data);
  if (!text.empty())
    item["text/plain"] = std::vector<std::uint8_t>(text.begin(), text.end());
  return item;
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
