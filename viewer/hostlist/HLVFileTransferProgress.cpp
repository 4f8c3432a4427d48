/*
 * Turns progress reports from helper processes into rows of a small window that stays on top, one
 * row per process id. A report is checked, then updates its row or appends one, and a new row
 * starts a watch on its process. The end of the process and a stop report both lead to the same
 * delayed step, which drops the row after a second and refreshes or closes the window. The close
 * button just posts a notification and leaves the row alone. The row list and the watches are
 * shared by these paths on the main thread, and a replaceable token keeps delayed callbacks from
 * touching a manager that was reset or freed.
 */
#include "viewer/hostlist/HLVFileTransferProgress.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <QCloseEvent>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QSocketNotifier>
#include <QVBoxLayout>

#include <utility>

#include "platform/notify/DistributedCenter.h"
#include "platform/system/SmallFile.h"
#include "platform/ui/Outlets.h"
#include "viewer/core/HLVLocalized.h"
#include "viewer/core/HLVLogger.h"

namespace viewer {

namespace {

using Dict = platform::store::PropertyList::Dict;
using Op = HLVFileTransferOperation;

// A missing key gives nothing rather than 0, so that a caller can tell an absent percentage from a
// transfer at its start.
std::optional<std::int64_t> integerAt(const Dict& d, const char* key) {
  const auto it = d.find(key);
  return it == d.end() ? std::nullopt : it->second.asInteger();
}

// Hands back a pointer, not a copy, so use it while the report is still alive.
const std::string* textAt(const Dict& d, const char* key) {
  const auto it = d.find(key);
  return it == d.end() ? nullptr : it->second.asString();
}

// Ids arrive as 64-bit integers, and watch() narrows them to pid_t. Checking the range first keeps
// a large value from turning into some other process's id.
bool fitsPid(std::int64_t v) {
  return v > 0 && v <= static_cast<std::int64_t>(std::numeric_limits<pid_t>::max());
}

// Running and not a zombie.
bool processRuns(std::int64_t pid) {
  const std::string stat =
      platform::system::readSmallFile("/proc/" + std::to_string(pid) + "/stat");
  // The command name stands in parentheses and may itself hold spaces or ')', so the search runs
  // from the end. In "12 (cp) Z 1" the last ')' is at 6 and the state letter at 8. Text with no
  // ')' or nothing after it counts as not running.
  const auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size())
    return false;
  return stat[close + 2] != 'Z' && stat[close + 2] != 'X';
}

std::string percentTitle(const char* key, const std::optional<std::int64_t>& percentage) {
  return localizedString(key) + std::to_string(percentage.value_or(0)) + "%";
}

}  // namespace

// The match is exact and case-sensitive: "SEND" is known, "Send" gives nothing.
std::optional<HLVFileTransferOperation> fileTransferOperation(const std::string& raw) {
  static const std::pair<const char*, Op> table[] = {
      {"Initiated", Op::initiated}, {"SEND", Op::send},     {"RECEIVE", Op::receive},
      {"COMPLETE", Op::complete},   {"Failed", Op::failed}, {"Cancel", Op::cancel},
  };
  for (const auto& [text, op] : table) {
    if (raw == text)
      return op;
  }
  return std::nullopt;
}

// Checks run in order and the first that fails sets the reason. An "OP" text that is not in the
// table still passes: the row then has no operation, and rowTexts() keeps its earlier title.
std::optional<HLVFTNotifier> notifierFromReport(const Dict& report, std::string* why) {
  const auto fail = [why](const char* reason) -> std::optional<HLVFTNotifier> {
    if (why)
      *why = reason;
    return std::nullopt;
  };
  const std::string* op = textAt(report, "OP");
  if (!op)
    return fail("no \"OP\" text");
  const auto copyPaste = integerAt(report, "isCopyAndPaste");
  if (!copyPaste)
    return fail("no \"isCopyAndPaste\" integer");
  const auto pid = integerAt(report, "ProcessID");
  if (!pid || !fitsPid(*pid))
    return fail("no \"ProcessID\" that is a process id");
  HLVFTNotifier n;
  if (const std::string* path = textAt(report, "FilePath"))
    n.filePath = *path;
  n.operationType = fileTransferOperation(*op);
  // Any integer other than 1 reads as false.
  n.isCopyPaste = *copyPaste == 1;
  n.percentage = integerAt(report, "Percentage");
  n.processId = pid;
  // Set for these two alone, so that updateNotifier() can tell a report that names a direction
  // from one that does not.
  if (n.operationType == Op::send || n.operationType == Op::receive)
    n.lastDirection = n.operationType;
  return n;
}

// Absent values overwrite too: a report without "Percentage" clears the one the row had. The
// process id is left alone, since the caller found the row by it.
void updateNotifier(HLVFTNotifier& row, const HLVFTNotifier& report) {
  row.filePath = report.filePath;
  row.operationType = report.operationType;
  row.isCopyPaste = report.isCopyPaste;
  row.percentage = report.percentage;
  // A COMPLETE report carries no direction, so the one from the last SEND or RECEIVE must survive
  // for the final title.
  if (report.lastDirection)
    row.lastDirection = report.lastDirection;
}

// The file name starts empty, so operations that do not set it blank the second line.
HLVFTRowTexts rowTexts(const HLVFTNotifier& row, const std::string& previousTitle) {
  HLVFTRowTexts t{previousTitle, ""};
  if (!row.operationType)
    return t;
  switch (*row.operationType) {
    case Op::initiated:
      t.title = localizedString("INIT_OPERATION");
      break;
    case Op::send:
      t.fileName = row.filePath.value_or("");
      t.title = percentTitle("SENDING FILES", row.percentage);
      break;
    case Op::receive:
      t.fileName = row.filePath.value_or("");
      t.title = percentTitle("RECVINIG_FILES", row.percentage);
      break;
    case Op::complete:
      // A missing percentage compares unequal to 100 and so counts as aborted. SEND at 40 followed
      // by COMPLETE at 100 gives the finished sending title; COMPLETE at 99 gives the aborted one.
      // At 100 with no direction seen, the previous title stays.
      if (row.percentage != std::optional<std::int64_t>(100)) {
        t.title = localizedString("FT_ABORTED");
      } else if (row.lastDirection == Op::receive) {
        t.fileName = localizedString("FT_COMPLETED");
        t.title = localizedString("RECEIVING_FILE_100%");
      } else if (row.lastDirection == Op::send) {
        t.fileName = localizedString("FT_COMPLETED");
        t.title = localizedString("SENDING_FILE_100%");
      }
      break;
    case Op::failed:
      t.title = localizedString("FT_FAILED");
      break;
    case Op::cancel:
      t.title = localizedString("FT_ABORTED");
      break;
  }
  return t;
}

// ---- one watched process: a pidfd on the main loop, or a 1-s look at /proc

struct HLVFileTransferManager::Watch {
  // Stays -1 when no pidfd could be opened; the timer does the watching then.
  int fd = -1;
  std::unique_ptr<QSocketNotifier> notifier;
  platform::dispatch::Clock::TimerId timer = 0;
  // Makes a second end signal harmless, and tells the delayed step in cancelFTManually() that this
  // watch may be erased.
  bool ended = false;
  ~Watch() {
    // The notifier must go before the descriptor closes, or it would watch a closed or reused
    // number.
    notifier.reset();
    if (fd >= 0)
      ::close(fd);
    if (timer)
      platform::dispatch::Clock::shared().cancel(timer);
  }
};

namespace {
// Its window and process watches are Qt objects: the program frees the manager in its
// termination steps, while the application object exists, never at static destruction.
HLVFileTransferManager* gFileTransferManager = nullptr;
}  // namespace

HLVFileTransferManager& HLVFileTransferManager::shared() {
  if (!gFileTransferManager)
    gFileTransferManager = new HLVFileTransferManager();
  return *gFileTransferManager;
}

void HLVFileTransferManager::releaseShared() {
  // The global is null before the destructor runs, and a second call deletes nothing. References
  // from an earlier shared() are dead after this.
  delete std::exchange(gFileTransferManager, nullptr);
}

HLVFileTransferManager::HLVFileTransferManager() = default;

HLVFileTransferManager::~HLVFileTransferManager() {
  resetForTests();
}

void HLVFileTransferManager::resetForTests() {
  // Dropping the watches first stops their notifiers and timers before the rows go.
  watches_.clear();
  filesList_.clear();
  // The old token dies here, so removals already scheduled find their weak pointer expired and do
  // nothing. Any new delayed callback that uses this object needs the same check.
  alive_ = std::make_shared<int>(0);
  delete window_;
  window_ = nullptr;
  windowOpen_ = false;
}

void HLVFileTransferManager::watch(std::int64_t pid) {
  if (watches_.count(pid))
    return;
  auto w = std::make_unique<Watch>();
  // A pidfd becomes readable when its process ends, and this works for processes that are not our
  // children. It also stays tied to that process if the number is reused.
  const long fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0);
  if (fd >= 0) {
    w->fd = static_cast<int>(fd);
    w->notifier = std::make_unique<QSocketNotifier>(w->fd, QSocketNotifier::Read);
    // No token is needed here: the notifier belongs to the watch, which dies with the manager.
    QObject::connect(w->notifier.get(), &QSocketNotifier::activated,
                     [this, pid] { processEnded(pid); });
  } else if (!processRuns(pid)) {
    // The watch must be in the map before processEnded() looks it up, or the call would return at
    // once and the row would never go. A report from a process already gone thus still shows its
    // row for about a second.
    watches_[pid] = std::move(w);
    processEnded(pid);
    return;
  } else {
    std::weak_ptr<int> alive = alive_;
    w->timer = platform::dispatch::Clock::shared().schedule(std::chrono::seconds(1), true,
                                                            [this, alive, pid] {
                                                              if (alive.lock() && !processRuns(pid))
                                                                processEnded(pid);
                                                            });
  }
  watches_[pid] = std::move(w);
}

void HLVFileTransferManager::processEnded(std::int64_t pid) {
  const auto it = watches_.find(pid);
  if (it == watches_.end() || it->second->ended)
    return;
  // Set before cancelFTManually(), which reads it to decide whether an empty row list still leaves
  // work to do.
  it->second->ended = true;
  // The pidfd stays readable after the exit, so a notifier left in place would fire again and
  // again.
  it->second->notifier.reset();
  if (it->second->timer) {
    platform::dispatch::Clock::shared().cancel(it->second->timer);
    it->second->timer = 0;
  }
  cancelFTManually(pid);
}

void HLVFileTransferManager::cancelFTManually(std::int64_t pid) {
  const bool rows = !filesList_.empty();
  const auto watched = watches_.find(pid);
  // An ended process's watch goes with its rows, or on its own when they went before.
  if (!rows && (watched == watches_.end() || !watched->second->ended))
    return;
  std::weak_ptr<int> alive = alive_;
  platform::dispatch::Clock::shared().schedule(
      std::chrono::milliseconds(1000), false, [this, alive, pid] {
        if (!alive.lock())
          return;
        // Looked up afresh, as the map may have changed during the second. After a stop report for
        // a process that still runs, the watch stays until the process ends.
        if (auto it = watches_.find(pid); it != watches_.end() && it->second->ended)
          watches_.erase(it);
        const auto before = filesList_.size();
        std::erase_if(filesList_, [pid](const auto& row) { return row->processId == pid; });
        if (filesList_.size() == before)
          return;
        updateUI();
      });
}

void HLVFileTransferManager::openDragAndDropProgress(const Dict& report) {
  std::string why;
  const auto item = notifierFromReport(report, &why);
  if (!item) {
    HLVLogger::log("Update_Progress ignored: " + why);
    return;
  }
  // Taken before the append: going from empty to one row is what opens a window.
  const bool wasEmpty = filesList_.empty();
  std::shared_ptr<HLVFTNotifier> row;
  for (const auto& r : filesList_) {
    if (r->processId == item->processId)
      row = r;
  }
  if (row) {
    updateNotifier(*row, *item);
  } else {
    // The limit applies to new processes; rows already shown keep updating when the list is full.
    if (filesList_.size() >= kMaxRows) {
      HLVLogger::log("Update_Progress ignored: too many transfers shown");
      return;
    }
    filesList_.push_back(std::make_shared<HLVFTNotifier>(*item));
    watch(*item->processId);
  }
  if (wasEmpty)
    showWindow();
  else if (window_)
    window_->reload(filesList_);
}

void HLVFileTransferManager::showWindow() {
  // Closing merely hides a window, so the one from an earlier batch may still exist. A fresh one
  // also starts without remembered titles.
  delete window_;
  window_ = new HLVFTNotifierViewController(*this);
  window_->reload(filesList_);
  window_->show();
  // Placed after show(), because the frame is not part of frameGeometry() before that.
  window_->place();
  window_->raise();
  windowOpen_ = true;
}

void HLVFileTransferManager::updateUI() {
  if (!filesList_.empty()) {
    if (window_)
      window_->reload(filesList_);
    return;
  }
  filesList_.clear();
  if (window_)
    window_->close();
  windowOpen_ = false;
}

void HLVFileTransferManager::cancelDragAndDrop(std::int64_t processId) {
  // Recorded before the checks, so even an id that is then turned away shows up here.
  lastCancelled = static_cast<long>(processId);
  if (filesList_.empty() || !fitsPid(processId))
    return;
  // The rows of that process go 1.0 s after it has ended; its watch sees to that.
  watch(processId);
}

// Does not wait for the process to end. The report must pass the same checks as a progress report,
// although just its process id is used.
void HLVFileTransferManager::stopFTNotifier(const Dict& report) {
  std::string why;
  const auto item = notifierFromReport(report, &why);
  if (!item) {
    HLVLogger::log("CancelDragAndDropManually ignored: " + why);
    return;
  }
  cancelFTManually(*item->processId);
}

void HLVFileTransferManager::cancelFTOperation(std::int64_t processId) {
  if (filesList_.empty())
    return;
  HLVLogger::log(localizedString("FT_CANCELLED"));
  // The id is part of the name, so each helper has its own: process 4242 gives
  // "CANCEL_DRAG_OPERATION_4242".
  const std::string name = std::string(kCancelDragOperation) + "_" + std::to_string(processId);
  HLVLogger::log(name);
  platform::notify::DistributedCenter::shared().post(name);
}

// ---- the views

HLVFTNotifierCellView::HLVFTNotifierCellView(QWidget* parent) : QWidget(parent) {
  setObjectName("HLVFTNotifierCellView");
  setFixedHeight(HLVFTNotifierViewController::kRowHeight);
  auto* row = new QHBoxLayout(this);
  auto* text = new QVBoxLayout;
  titleLabel = new QLabel(this);
  platform::ui::named(titleLabel, "titleLabel");
  titleLabel->setTextFormat(Qt::PlainText);
  fileNameLabel = new QLabel(this);
  platform::ui::named(fileNameLabel, "fileNameLabel");
  // Without this, a file name that looks like markup would be rendered as rich text instead of
  // shown as it is.
  fileNameLabel->setTextFormat(Qt::PlainText);
  text->addWidget(titleLabel);
  text->addWidget(fileNameLabel);
  row->addLayout(text, 1);
  closeButton = new QPushButton(QStringLiteral("\u2715"), this);
  platform::ui::named(closeButton, "closeFT", "Cancel this transfer");
  closeButton->setFlat(true);
  row->addWidget(closeButton);
}

void HLVFTNotifierCellView::setUpView(const HLVFTNotifier& fileInfo) {
  // The label doubles as the store of the previous title, so reload() must fill it before calling
  // this.
  const HLVFTRowTexts t = rowTexts(fileInfo, titleLabel->text().toStdString());
  titleLabel->setText(QString::fromStdString(t.title));
  fileNameLabel->setText(QString::fromStdString(t.fileName));
  setAccessibleName(QString::fromStdString(t.title));
}

HLVFTNotifierViewController::HLVFTNotifierViewController(HLVFileTransferManager& manager)
    : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint), manager_(manager) {
  platform::ui::named(this, "HLVFTNotifierViewController");
  // Keeps the keyboard focus where the user is working when the window appears.
  setAttribute(Qt::WA_ShowWithoutActivating);
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
}

void HLVFTNotifierViewController::reload(const std::vector<std::shared_ptr<HLVFTNotifier>>& rows) {
  // Each row keeps its own cell, so that no cell shows what another row left in it.
  for (HLVFTNotifierCellView* cell : cells_) {
    // Titles are saved before their cells are deleted, since a later report may need the previous
    // one.
    titles_[cell->processId] = cell->titleLabel->text().toStdString();
    delete cell;
  }
  cells_.clear();
  std::map<std::int64_t, std::string> kept;
  for (const auto& row : rows) {
    auto* cell = new HLVFTNotifierCellView(this);
    cell->processId = row->processId.value_or(0);
    // Must be asked before the next line, where operator[] inserts an entry for an unknown process
    // and would hide that the row is new.
    const bool appended = !titles_.count(cell->processId);
    cell->titleLabel->setText(QString::fromStdString(titles_[cell->processId]));
    cell->setUpView(*row);
    kept[cell->processId] = cell->titleLabel->text().toStdString();
    if (appended)
      fadeIn(cell);
    const std::int64_t pid = cell->processId;
    connect(cell->closeButton, &QPushButton::clicked, this,
            [this, pid] { manager_.cancelFTOperation(pid); });
    layout_->addWidget(cell);
    cells_.push_back(cell);
  }
  // Processes without a row drop out, so one that comes back later counts as new and fades in.
  titles_ = std::move(kept);
  // Three rows give 370 by 165. An empty list still gets the height of one row, never zero.
  setFixedSize(kWidth, kRowHeight * static_cast<int>(std::max<std::size_t>(rows.size(), 1)));
  if (isVisible())
    place();
}

// A new transfer's row fades in, so that the eye finds the row that came; an update of a
// row already shown does not.
void HLVFTNotifierViewController::fadeIn(HLVFTNotifierCellView* cell) {
  // The cell owns the effect and the animation, so a reload in mid-fade deletes them together. The
  // replacement cell is already known by its title and appears fully opaque.
  auto* effect = new QGraphicsOpacityEffect(cell);
  effect->setOpacity(0.0);
  cell->setGraphicsEffect(effect);
  auto* fade = new QPropertyAnimation(effect, "opacity", cell);
  fade->setDuration(kFadeMilliseconds);
  fade->setStartValue(0.0);
  fade->setEndValue(1.0);
  // Once opaque the row draws as any other, without the effect's extra pass.
  connect(fade, &QPropertyAnimation::finished, cell, [cell] { cell->setGraphicsEffect(nullptr); });
  fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void HLVFTNotifierViewController::place() {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen)
    return;
  const QRect area = screen->availableGeometry();
  // QRect::right() is the last pixel inside, hence the + 1. For an area from 0 to 1919 and a frame
  // 370 wide, x is 1550.
  move(area.right() + 1 - frameGeometry().width(), area.top());
}

void HLVFTNotifierViewController::closeEvent(QCloseEvent* event) {
  // The window is hidden, not deleted, so the manager's pointer stays valid. Later reports refill
  // it without showing it; it appears anew once the list has emptied and another first row
  // arrives.
  event->accept();
}

}  // namespace viewer
