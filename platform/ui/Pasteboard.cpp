#include "platform/ui/Pasteboard.h"

#include <QByteArray>
#include <QClipboard>
#include <QGuiApplication>
#include <QList>
#include <QMimeData>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace platform::ui {

namespace {

constexpr const char* kUriList = "text/uri-list";

std::mutex gMutex;
std::shared_ptr<Pasteboard> gGeneral;

QByteArray bytes(const std::vector<std::uint8_t>& data) {
  return QByteArray(reinterpret_cast<const char*>(data.data()),
                    static_cast<qsizetype>(data.size()));
}

class QtPasteboard : public Pasteboard {
 public:
  std::vector<std::vector<std::string>> itemTypes() const override {
    if (!qGuiApp)
      return {};
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (!data)
      return {};
    const QStringList formats = data->formats();
    if (formats.isEmpty())
      return {};
    std::vector<std::vector<std::string>> items(1);
    for (const QString& format : formats)
      items[0].push_back(format.toStdString());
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
            const QByteArray url = line.trimmed();
            if (!url.isEmpty() && !url.startsWith('#'))
              urls.push_back(QUrl::fromEncoded(url));
          }
        } else if (!data->hasFormat(QString::fromStdString(type))) {
          data->setData(QString::fromStdString(type), bytes(value));
        }
      }
    }
    if (!urls.isEmpty())
      data->setUrls(urls);
    QGuiApplication::clipboard()->setMimeData(data.release(), QClipboard::Clipboard);
  }
};

}  // namespace

Pasteboard& Pasteboard::general() {
  std::lock_guard lock(gMutex);
  if (!gGeneral)
    gGeneral = makeQtPasteboard();
  return *gGeneral;
}

void Pasteboard::setGeneral(std::shared_ptr<Pasteboard> pasteboard) {
  std::lock_guard lock(gMutex);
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
  return types;
}

void MemoryPasteboard::clearContents() {
  std::lock_guard lock(mutex_);
  items_.clear();
  ++clears_;
}

void MemoryPasteboard::writeItems(const std::vector<Item>& items) {
  std::lock_guard lock(mutex_);
  items_ = items;
}

std::vector<Pasteboard::Item> MemoryPasteboard::items() const {
  std::lock_guard lock(mutex_);
  return items_;
}

int MemoryPasteboard::clears() const {
  std::lock_guard lock(mutex_);
  return clears_;
}

}  // namespace platform::ui
