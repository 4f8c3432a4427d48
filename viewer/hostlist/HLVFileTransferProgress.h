#pragma once
// The floating window that follows the file-transfer helpers: one row per helper process,
// fed by their "Update_Progress" reports; a row goes 1.0 s after its process ends or after
// its cancel notice, and the window closes with its last row.
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/store/PropertyList.h"
#include "viewer/core/HLVEnums.h"

class QLabel;
class QPushButton;
class QSocketNotifier;
class QVBoxLayout;

namespace viewer {

using HLVFileTransferOperation = HLVConstants::FTNotifier::HLVFileTransferOperation;

// One row, read from a report.
struct HLVFTNotifier {
  std::optional<std::string> filePath;
  std::optional<HLVFileTransferOperation> operationType;
  bool isManuallyCancelled = false;
  std::optional<bool> isCopyPaste;
  std::optional<std::int64_t> percentage;
  std::optional<std::int64_t> processId;
  // The direction of the row's last SEND or RECEIVE, which a finished transfer names.
  std::optional<HLVFileTransferOperation> lastDirection;
};

std::optional<HLVFileTransferOperation> fileTransferOperation(const std::string& raw);

// Nothing (and the reason) when the report has no "OP" text or no "isCopyAndPaste"
// integer, or its "ProcessID" is missing or not a process id.
std::optional<HLVFTNotifier> notifierFromReport(const platform::store::PropertyList::Dict& report,
                                                std::string* why = nullptr);
// Applies a later report of the same process to its row.
void updateNotifier(HLVFTNotifier& row, const HLVFTNotifier& report);

struct HLVFTRowTexts {
  std::string title, fileName;
};
// The two lines of a row, given the title it showed before.
HLVFTRowTexts rowTexts(const HLVFTNotifier& row, const std::string& previousTitle);

class HLVFTNotifierViewController;

class HLVFileTransferManager {
 public:
  static constexpr std::size_t kMaxRows = 64;
  static constexpr const char* kCancelDragOperation = "CANCEL_DRAG_OPERATION";

  // Main thread only, like everything the manager does.
  static HLVFileTransferManager& shared();
  // Frees the shared manager with its window; a later shared() makes a fresh one.
  static void releaseShared();
  HLVFileTransferManager();
  ~HLVFileTransferManager();

  // Main thread.
  void openDragAndDropProgress(const platform::store::PropertyList::Dict& report);
  void cancelDragAndDrop(std::int64_t processId);
  void stopFTNotifier(const platform::store::PropertyList::Dict& report);
  // The close button of a row.
  void cancelFTOperation(std::int64_t processId);

  const std::vector<std::shared_ptr<HLVFTNotifier>>& filesList() const { return filesList_; }
  HLVFTNotifierViewController* window() const { return window_; }
  // The process id of the last cancel notice that named one.
  std::atomic<long> lastCancelled{0};
  // Number of processes watched.
  std::size_t watches() const { return watches_.size(); }

  // Tests: forget rows, watches and the window.
  void resetForTests();

 private:
  struct Watch;
  void watch(std::int64_t pid);
  void processEnded(std::int64_t pid);
  void cancelFTManually(std::int64_t pid);
  void updateUI();
  void showWindow();

  std::vector<std::shared_ptr<HLVFTNotifier>> filesList_;
  HLVFTNotifierViewController* window_ = nullptr;
  bool windowOpen_ = false;
  std::map<std::int64_t, std::unique_ptr<Watch>> watches_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// One row's view.
class HLVFTNotifierCellView : public QWidget {
  Q_OBJECT
 public:
  explicit HLVFTNotifierCellView(QWidget* parent = nullptr);
  void setUpView(const HLVFTNotifier& fileInfo);
  QLabel* titleLabel = nullptr;
  QLabel* fileNameLabel = nullptr;
  QPushButton* closeButton = nullptr;
  std::int64_t processId = 0;
};

class HLVFTNotifierViewController : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 370;
  static constexpr int kRowHeight = 55;
  static constexpr int kFadeMilliseconds = 250;
  explicit HLVFTNotifierViewController(HLVFileTransferManager& manager);
  void reload(const std::vector<std::shared_ptr<HLVFTNotifier>>& rows);
  // Top right of the primary screen's available area, below its top edge.
  void place();
  std::vector<HLVFTNotifierCellView*> cells() const { return cells_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void fadeIn(HLVFTNotifierCellView* cell);

  HLVFileTransferManager& manager_;
  QVBoxLayout* layout_ = nullptr;
  std::vector<HLVFTNotifierCellView*> cells_;
  std::map<std::int64_t, std::string> titles_;  // what each process's row showed last
};

}  // namespace viewer
