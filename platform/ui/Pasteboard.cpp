/*
 * Implements the pasteboard twice, on Qt's clipboard and in memory, over a shared base that does
 * the generic reading. A read lists the types, lets the request choose among them, fetches those
 * bytes and posts the result; the Qt version hands another program's X11 copy to a SelectionReader
 * instead. Lazy offers list their types at once and call a provider when data is asked for. The
 * process-wide instance is made on first use under a mutex and can be replaced.
 */
#include "platform/ui/Pasteboard.h"

#include <algorithm>

#include <QByteArray>
#include <QClipboard>
#include <QGuiApplication>
#include <QList>
#include <QMimeData>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <atomic>

#include "platform/dispatch/MainQueue.h"
#include "platform/ui/SelectionReader.h"

namespace platform::ui {

namespace {

constexpr const char* kUriList = "text/uri-list";

std::mutex gPasteboardMutex;
std::shared_ptr<Pasteboard> gGeneral;

// Makes a copy, so the result does not depend on the vector's lifetime.
QByteArray bytes(const std::vector<std::uint8_t>& data) {
  return QByteArray(reinterpret_cast<const char*>(data.data()),
                    static_cast<qsizetype>(data.size()));
}

// A lazy offer: the types are listed at once, the data is made when a program asks.
class LazyMimeData : public QMimeData {
 public:
  LazyMimeData(QStringList lazy, Pasteboard::DataProvider provider)
      : lazy_(std::move(lazy)), provider_(std::move(provider)) {}
  // Types with stored data come first, then the lazy ones not already listed, so a type given both
  // ways appears once.
  QStringList formats() const override {
    QStringList all = QMimeData::formats();
    for (const QString& type : lazy_) {
      if (!all.contains(type))
        all.push_back(type);
    }
    return all;
  }
  bool hasFormat(const QString& type) const override {
    return lazy_.contains(type) || QMimeData::hasFormat(type);
  }

 protected:
  // Lazy types go to the provider at every request, as nothing is cached here. A type that is both
  // lazy and stored is answered by the provider; the stored data serves only the other types, or
  // all of them when there is no provider.
  QVariant retrieveData(const QString& type, QMetaType kind) const override {
    if (!lazy_.contains(type) || !provider_)
      return QMimeData::retrieveData(type, kind);
    return QVariant(bytes(provider_(type.toStdString())));
  }

 private:
  QStringList lazy_;
  Pasteboard::DataProvider provider_;
};

class QtPasteboard : public Pasteboard {
 public:
  // The order of the tests matters: the clipboard is touched only once an application object is
  // known to exist. Off X11 the answer is true whoever made the copy, which sends readContents
  // down the Qt path.
  bool holdsOwnContents() const override {
    return !qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb") ||
           QGuiApplication::clipboard()->ownsClipboard();
  }

  std::shared_ptr<PasteboardRead> readContents(PasteboardReadRequest request) override {
    // Another program's copy on X11: asked for off this thread. What this program put there
    // itself is its own data object, read at once.
    if (!holdsOwnContents()) {
      // Connected only when the first foreign copy is read. If the connection is not available,
      // this read falls through to the Qt path below.
      if (!reader_)
        reader_ = std::make_unique<SelectionReader>();
      if (reader_->available())
        return reader_->read(std::move(request));
      reader_.reset();  // the next read tries to connect again
    }
    return Pasteboard::readContents(std::move(request));
  }

  QtPasteboard() {
    if (!qGuiApp)
      return;
    // Direct: counted on the GUI thread that emits, whichever thread made this object.
    QObject::connect(
        QGuiApplication::clipboard(), &QClipboard::dataChanged, &context_,
        [this] { changes_.fetch_add(1); }, Qt::DirectConnection);
  }

  std::int64_t changeCount() const override { return changes_.load(); }

  std::optional<PasteboardBytes> dataForType(const std::string& type) const override {
    if (!qGuiApp)
      return std::nullopt;
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    const QString name = QString::fromStdString(type);
    if (!data || !data->hasFormat(name))
      return std::nullopt;
    // The byte array becomes the owner inside the result, so the bytes outlive a later clipboard
    // change. Pointer and size are taken before held is moved away.
    auto held = std::make_shared<const QByteArray>(data->data(name));
    const auto* begin = reinterpret_cast<const std::uint8_t*>(held->constData());
    const auto size = static_cast<std::size_t>(held->size());
    return PasteboardBytes(std::move(held), begin, size);
  }

  void offerLazily(const std::vector<std::string>& lazyTypes,
                   DataProvider provider,
                   const Item& eager) override {
    if (!qGuiApp)
      return;
    QStringList lazy;
    for (const std::string& type : lazyTypes)
      lazy.push_back(QString::fromStdString(type));
    auto data = std::make_unique<LazyMimeData>(std::move(lazy), std::move(provider));
    for (const auto& [type, value] : eager)
      data->setData(QString::fromStdString(type), bytes(value));
    // The clipboard takes ownership of the data object, hence the release.
    QGuiApplication::clipboard()->setMimeData(data.release(), QClipboard::Clipboard);
  }

  std::vector<std::vector<std::string>> itemTypes() const override {
    if (!qGuiApp)
      return {};
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (!data)
      return {};
    const QStringList formats = data->formats();
    if (formats.isEmpty())
      return {};
    // The first item carries all formats, and each URL after the first adds an item with only the
    // URL list type. Three copied files thus give three items, the last two listing one type each.
    std::vector<std::vector<std::string>> items(1);
    for (const QString& format : formats)
      items[0].push_back(format.toStdString());
    // A lazy offer of ours is one item; counting its URLs would fetch its data.
    if (dynamic_cast<const LazyMimeData*>(data))
      return items;
    const qsizetype urls = data->hasUrls() ? data->urls().size() : 0;
    for (qsizetype i = 1; i < urls; ++i)
      items.push_back({kUriList});
    return items;
  }

  void clearContents() override {
    if (qGuiApp)
      QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
  }

  void writeItems(const std::vector<Item>& items) override {
    if (!qGuiApp)
      return;
    // One data object holds them all; URL lists are joined so that each URL stays an item.
    auto data = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    for (const Item& item : items) {
      for (const auto& [type, value] : item) {
        if (type == kUriList) {
          const auto lines = bytes(value).split('\n');
          for (const QByteArray& line : lines) {
            // Trimming also removes the carriage return of a CRLF line end. Blank lines and "#"
            // comment lines are not URLs.
            const QByteArray url = line.trimmed();
            if (!url.isEmpty() && !url.startsWith('#'))
              urls.push_back(QUrl::fromEncoded(url));
          }
        } else if (!data->hasFormat(QString::fromStdString(type))) {
          // For types other than URL lists the first item wins; the same type in a later item is
          // ignored.
          data->setData(QString::fromStdString(type), bytes(value));
        }
      }
    }
    if (!urls.isEmpty())
      data->setUrls(urls);
    QGuiApplication::clipboard()->setMimeData(data.release(), QClipboard::Clipboard);
  }

 private:
  // Receiver of the clipboard signal. Its destruction ends the connection, so the lambda is not
  // called with a dead object.
  QObject context_;
  std::atomic<std::int64_t> changes_{0};
  // Null until another program's copy is first read, and again after a failed connection.
  std::unique_ptr<SelectionReader> reader_;
};

}  // namespace

PasteboardBytes::PasteboardBytes(std::vector<std::uint8_t> bytes) {
  auto held = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
  // Taken from the vector on the heap, not from the argument. Moving the shared pointer into
  // owner_ afterwards leaves these bytes where they are.
  data_ = held->data();
  size_ = held->size();
  owner_ = std::move(held);
}

std::optional<PasteboardBytes> Pasteboard::dataForType(const std::string&) const {
  return std::nullopt;
}

std::int64_t Pasteboard::changeCount() const {
  return 0;
}

void Pasteboard::offerLazily(const std::vector<std::string>&, DataProvider, const Item&) {}

// Collects everything on the calling thread and defers only the report. The types and bytes come
// through the virtual itemTypes and dataForType, so a derived class gets this behaviour by
// supplying those two. The result passed to done is always a value here, never nullopt.
std::shared_ptr<PasteboardRead> Pasteboard::readContents(PasteboardReadRequest request) {
  auto read = std::make_shared<PasteboardRead>();
  PasteboardContents contents;
  for (const auto& item : itemTypes()) {
    for (const std::string& type : item) {
      if (std::find(contents.types.begin(), contents.types.end(), type) == contents.types.end())
        contents.types.push_back(type);
    }
  }
  const std::vector<std::string> wanted =
      request.wanted ? request.wanted(contents.types) : std::vector<std::string>();
  for (const std::string& type : wanted) {
    // Skips a type named twice and one the pasteboard did not list, so wanted cannot cause a fetch
    // of an unlisted type.
    if (contents.data.count(type) ||
        std::find(contents.types.begin(), contents.types.end(), type) == contents.types.end())
      continue;
    // At least one attempt is made, even when attempts is 0 or negative. Only nullopt leads to
    // another; empty bytes count as an answer.
    for (int attempt = 0; attempt < std::max(request.attempts, 1); ++attempt) {
      if (auto bytes = dataForType(type)) {
        contents.data.emplace(type, std::move(*bytes));
        break;
      }
    }
  }
  // Cancellation is checked when the posted function runs, so a cancel between the read and the
  // report still silences it. Copying the contents into done shares the bytes rather than
  // duplicating them.
  auto run = [read, done = std::move(request.done), contents = std::move(contents)] {
    if (!read->cancelled() && done)
      done(contents);
  };
  if (request.post)
    request.post(std::move(run));
  else
    dispatch::MainQueue::shared().async(std::move(run));
  return read;
}

std::vector<std::string> Pasteboard::filePaths() const {
  const auto list = dataForType(kUriList);
  if (!list)
    return {};
  return filePathsOfUriList(*list);
}

// Entries that are not local file URLs are dropped, so the result may be shorter than the list.
// Percent escapes are decoded: a file name written "a%20b" comes back as "a b".
std::vector<std::string> Pasteboard::filePathsOfUriList(const PasteboardBytes& list) {
  std::vector<std::string> paths;
  const QByteArray text(reinterpret_cast<const char*>(list.data()),
                        static_cast<qsizetype>(list.size()));
  for (const QByteArray& line : text.split('\n')) {
    const QByteArray entry = line.trimmed();
    if (entry.isEmpty() || entry.startsWith('#'))
      continue;
    const QUrl url = QUrl::fromEncoded(entry);
    if (url.isLocalFile())
      paths.push_back(url.toLocalFile().toStdString());
  }
  return paths;
}

// The lock protects the slot, not the use of the returned object, which lives until setGeneral
// replaces it. A null set there makes the next call create the Qt pasteboard.
Pasteboard& Pasteboard::general() {
  std::lock_guard lock(gPasteboardMutex);
  if (!gGeneral)
    gGeneral = makeQtPasteboard();
  return *gGeneral;
}

void Pasteboard::setGeneral(std::shared_ptr<Pasteboard> pasteboard) {
  std::lock_guard lock(gPasteboardMutex);
  gGeneral = std::move(pasteboard);
}

std::shared_ptr<Pasteboard> makeQtPasteboard() {
  return std::make_shared<QtPasteboard>();
}

std::vector<std::vector<std::string>> MemoryPasteboard::itemTypes() const {
  std::lock_guard lock(mutex_);
  std::vector<std::vector<std::string>> types;
  for (const Item& item : items_) {
    std::vector<std::string> names;
    for (const auto& entry : item)
      names.push_back(entry.first);
    types.push_back(std::move(names));
  }
  // Lazy types belong to the first item and follow its stored types.
  if (!types.empty()) {
    for (const std::string& type : lazyTypes_)
      types.front().push_back(type);
  }
  return types;
}

void MemoryPasteboard::clearContents() {
  std::lock_guard lock(mutex_);
  items_.clear();
  lazyTypes_.clear();
  provider_ = nullptr;
  ++clears_;
  ++changes_;
}

void MemoryPasteboard::writeItems(const std::vector<Item>& items) {
  std::lock_guard lock(mutex_);
  items_ = items;
  // Drops an earlier lazy offer, so its provider cannot answer for the new contents.
  lazyTypes_.clear();
  provider_ = nullptr;
  ++changes_;
}

// Stored items are searched first, in order, and only then the lazy types. A listed lazy type
// always yields a value: without a provider it is empty bytes, not nullopt.
std::optional<PasteboardBytes> MemoryPasteboard::dataForType(const std::string& type) const {
  DataProvider provider;
  {
    std::lock_guard lock(mutex_);
    for (const Item& item : items_) {
      if (const auto found = item.find(type); found != item.end())
        return PasteboardBytes(found->second);
    }
    if (std::find(lazyTypes_.begin(), lazyTypes_.end(), type) == lazyTypes_.end())
      return std::nullopt;
    // Copied while locked and called after the lock is released. The mutex is not recursive, so a
    // provider that looked at this pasteboard under the lock would deadlock.
    provider = provider_;
    ++providerCalls_;
  }
  // Outside the lock: the provider may look at the pasteboard itself.
  return PasteboardBytes(provider ? provider(type) : std::vector<std::uint8_t>());
}

std::int64_t MemoryPasteboard::changeCount() const {
  std::lock_guard lock(mutex_);
  return changes_;
}

void MemoryPasteboard::offerLazily(const std::vector<std::string>& lazyTypes,
                                   DataProvider provider,
                                   const Item& eager) {
  std::lock_guard lock(mutex_);
  // Always one item, even when eager is empty; itemTypes needs it to have somewhere to list the
  // lazy types.
  items_ = {eager};
  lazyTypes_ = lazyTypes;
  provider_ = std::move(provider);
  ++changes_;
}

int MemoryPasteboard::providerCalls() const {
  std::lock_guard lock(mutex_);
  return providerCalls_;
}

// Returns a copy made under the lock. It holds only stored bytes; lazy types do not appear in it.
std::vector<Pasteboard::Item> MemoryPasteboard::items() const {
  std::lock_guard lock(mutex_);
  return items_;
}

int MemoryPasteboard::clears() const {
  std::lock_guard lock(mutex_);
  return clears_;
}

}  // namespace platform::ui
