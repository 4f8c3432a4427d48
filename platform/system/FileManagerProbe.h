#pragma once
// Finds the folder a file manager pasted a file into. One probe serves one offer: it
// watches the Desktop and its folders, the bookmarked folders of GTK and KDE file
// managers, and the folders that a file manager on the session bus reports open
// (org.freedesktop.FileManager1, "OpenWindowsWithLocations", where it offers it). It ends
// with the offer. Main thread.
#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QFileSystemWatcher;

namespace platform::system {

class FileManagerProbe : public QObject {
  Q_OBJECT
 public:
  // name: the file's name (no folder); found: called once with the folder that holds it.
  FileManagerProbe(std::string name, std::function<void(const std::string&)> found,
                   QObject* parent = nullptr);
  ~FileManagerProbe() override;

  // Watches the folders known now and asks the file manager for its open folders.
  void start();
  // Asks the file manager again (a window opened since) and looks once more.
  void refresh();
  // The first watched folder that holds the file, if any (also calls found).
  std::optional<std::string> check();
  // The folders watched now.
  std::vector<std::string> watchedFolders() const;
  bool finished() const { return finished_; }

  // The folders a probe starts with: the Desktop, its visible subfolders, and the GTK and
  // KDE bookmarks (local folders only, those that exist).
  static std::vector<std::string> standardFolders();
  // Folders named by the file: URLs of a GTK bookmarks file or a KDE places file.
  static std::vector<std::string> gtkBookmarks(const std::string& text);
  static std::vector<std::string> kdeBookmarks(const std::string& text);

 private:
  void watch(const std::vector<std::string>& folders);
  void askFileManager();

  std::string name_;
  std::function<void(const std::string&)> found_;
  std::unique_ptr<QFileSystemWatcher> watcher_;
  bool finished_ = false;
};

}  // namespace platform::system
