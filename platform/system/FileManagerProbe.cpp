/*
 * Looks for the folder in which an entry of a given name turns up and reports it once. Candidate
 * folders come from the desktop and its subfolders, the GTK and KDE bookmarks, and the windows a
 * file manager reports over D-Bus. All of them go through watch(), which adds them to a file
 * system watcher and calls check(); later directory changes call check() too. The first match sets
 * finished_, empties the watcher and calls found_, after which new folders are ignored.
 */
#include "platform/system/FileManagerProbe.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QPointer>
#include <QStandardPaths>
#include <QUrl>
#include <QXmlStreamReader>

#include <sys/stat.h>

#include "platform/system/Paths.h"

namespace platform::system {

namespace {

std::string localFolder(const QString& url) {
  const QUrl u(url.trimmed());
  if (!u.isValid() || !u.isLocalFile())
    return {};
  QString path = u.toLocalFile();
  while (path.size() > 1 && path.endsWith('/'))
    path.chop(1);
  return QFileInfo(path).isDir() ? path.toStdString() : std::string();
}

// A file that cannot be opened gives empty text, so a desktop without these bookmarks just adds no
// folders. At most the first 1,048,576 bytes are read.
QString readText(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    return {};
  // Bookmarks files are small; a huge one is not read.
  return QString::fromUtf8(file.read(1 << 20));
}

bool exists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a symbolic link with the right name counts even when its
  // target is missing.
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

FileManagerProbe::FileManagerProbe(std::string name,
                                   std::function<void(const std::string&)> found,
                                   QObject* parent)
    : QObject(parent),
      name_(std::move(name)),
      found_(std::move(found)),
      watcher_(std::make_unique<QFileSystemWatcher>()) {
  connect(watcher_.get(), &QFileSystemWatcher::directoryChanged, this, [this] { check(); });
}

FileManagerProbe::~FileManagerProbe() = default;

std::vector<std::string> FileManagerProbe::gtkBookmarks(const std::string& text) {
  std::vector<std::string> folders;
  for (const QString& line : QString::fromStdString(text).split('\n')) {
    // "file:///path/to/folder Optional label"
    const QString url = line.section(' ', 0, 0);
    if (const std::string folder = localFolder(url); !folder.empty())
      folders.push_back(folder);
  }
  return folders;
}

std::vector<std::string> FileManagerProbe::kdeBookmarks(const std::string& text) {
  std::vector<std::string> folders;
  QXmlStreamReader xml(QString::fromStdString(text));
  // Broken XML ends the loop, and the folders read up to that point are still returned.
  while (!xml.atEnd() && !xml.hasError()) {
    if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("bookmark")) {
      if (const std::string folder = localFolder(xml.attributes().value("href").toString());
          !folder.empty())
        folders.push_back(folder);
    }
  }
  return folders;
}

std::vector<std::string> FileManagerProbe::standardFolders() {
  std::vector<std::string> folders;
  const std::string desktop = Paths::userFolder("Desktop");
  if (QFileInfo(QString::fromStdString(desktop)).isDir()) {
    folders.push_back(desktop);
    const QDir dir(QString::fromStdString(desktop));
    // Goes one level down only; folders deeper inside the desktop are not listed.
    for (const QFileInfo& entry : dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
      folders.push_back(entry.absoluteFilePath().toStdString());
  }
  const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  for (const auto& f : gtkBookmarks(readText(config + "/gtk-3.0/bookmarks").toStdString()))
    folders.push_back(f);
  const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  for (const auto& f : kdeBookmarks(readText(data + "/user-places.xbel").toStdString()))
    folders.push_back(f);
  return folders;
}

void FileManagerProbe::watch(const std::vector<std::string>& folders) {
  if (finished_)
    return;
  // The sources overlap, for example when a bookmark points at the desktop, so folders already
  // watched or already in the list are left out.
  const QStringList known = watcher_->directories();
  QStringList add;
  for (const auto& f : folders) {
    const QString q = QString::fromStdString(f);
    if (!known.contains(q) && !add.contains(q))
      add.push_back(q);
  }
  if (!add.isEmpty())
    watcher_->addPaths(add);
  // The watcher tells only of later changes, so an entry that is already there must be looked for
  // here. Adding the folders first means one created in between is not missed.
  check();
}

void FileManagerProbe::start() {
  watch(standardFolders());
  askFileManager();
}

// Reads the sources again to pick up new bookmarks, desktop folders and windows; folders already
// watched stay.
void FileManagerProbe::refresh() {
  watch(standardFolders());
  askFileManager();
}

void FileManagerProbe::askFileManager() {
  auto bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || finished_)
    return;
  auto message = QDBusMessage::createMethodCall(
      "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.DBus.Properties", "Get");
  message << QString("org.freedesktop.FileManager1") << QString("OpenWindowsWithLocations");
  // Sent without blocking; the reply, or an error after at most 5000 ms, arrives through the event
  // loop.
  auto* call = new QDBusPendingCallWatcher(bus.asyncCall(message, 5000), this);
  QPointer<FileManagerProbe> self(this);
  connect(call, &QDBusPendingCallWatcher::finished, this, [self](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    if (!self)
      return;
    QDBusPendingReply<QDBusVariant> reply = *w;
    // Without a file manager that answers, the probe goes on with the folders it has.
    if (reply.isError())
      return;
    // a{sas}: each window's locations.
    const QVariant value = reply.value().variant();
    std::vector<std::string> folders;
    // Qt hands over a nested D-Bus type undecoded, so the map is walked by hand. The window name
    // is read only to get to the locations behind it.
    if (value.canConvert<QDBusArgument>()) {
      const auto arg = value.value<QDBusArgument>();
      if (arg.currentType() == QDBusArgument::MapType) {
        arg.beginMap();
        while (!arg.atEnd()) {
          QString window;
          QStringList locations;
          arg.beginMapEntry();
          arg >> window >> locations;
          arg.endMapEntry();
          for (const QString& l : locations)
            if (const auto f = localFolder(l); !f.empty())
              folders.push_back(f);
        }
        arg.endMap();
      }
    }
    // The search may have ended while the call was under way; watch() then returns without adding
    // anything.
    self->watch(folders);
  });
}

std::optional<std::string> FileManagerProbe::check() {
  if (finished_)
    return std::nullopt;
  for (const QString& dir : watcher_->directories()) {
    const std::string folder = dir.toStdString();
    if (exists(folder + "/" + name_)) {
      // Set before found_ runs, so a callback that calls refresh() or watch() cannot start the
      // search again or cause a second report.
      finished_ = true;
      watcher_->removePaths(watcher_->directories());
      if (found_)
        found_(folder);
      return folder;
    }
  }
  return std::nullopt;
}

// Empty once a match was found, because check() takes all folders out of the watcher.
std::vector<std::string> FileManagerProbe::watchedFolders() const {
  std::vector<std::string> out;
  for (const QString& d : watcher_->directories())
    out.push_back(d.toStdString());
  return out;
}

}  // namespace platform::system
