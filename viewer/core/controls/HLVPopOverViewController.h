#pragma once
// The three small menus the main program shows in popovers: the profile menu (send an
// error report, log out), the computer-list filter, and the update reminder's "later"
// choice. One controller serves all three: a one-column table of texts whose chosen row
// goes to the delegate (the reminder straight to the shell), after which the delegate is
// asked to close the popover.
#include <QColor>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "viewer/core/controls/HLVMouseEventsTableView.h"

class QStringListModel;

namespace viewer {

namespace HLVPopOver {
enum class PopOverType { logout = 0, list = 1, upgradeList = 2 };
enum class popOverAction { sendErrorReport = 0, logout = 1 };
}  // namespace HLVPopOver

// What the opener of a popover answers. The controller holds it weakly.
class HLVPopOverProtocol {
 public:
  virtual ~HLVPopOverProtocol() = default;
  virtual void actionSelected(HLVPopOver::popOverAction action) = 0;
  virtual void computerlistSelectionChanged(const std::string& title) = 0;
  // Called from inside the table's selection handling: hide the popover now, destroy it
  // later (deleteLater), never in the call.
  virtual void closePopover() = 0;
};

class HLVPopOverViewController;

// Paints one row of the popover's table: the row's background, the text in the kind's
// colour and alignment, labelLeadingConstraint points from the leading edge. Texts are
// drawn as plain text.
class HLVPopOverTableCellView : public QStyledItemDelegate {
  Q_OBJECT

 public:
  explicit HLVPopOverTableCellView(HLVPopOverViewController* controller);
  void paint(QPainter* painter,
             const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  HLVPopOverViewController* controller_;
};

class HLVPopOverViewController : public QWidget, public HLVMouseEventsTableViewDelegate {
  Q_OBJECT

 public:
  static constexpr int kRowHeight = 30;
  static constexpr const char* kStoryboard = "HLVPopOver";
  static constexpr const char* kIdentifier = "HLVPopOverViewController";

  explicit HLVPopOverViewController(QWidget* parent = nullptr);

  // Set once by the opener, before the view loads. Only an object that is an
  // HLVPopOverProtocol gets calls; it is not owned.
  void setPopDelegate(QObject* delegate) { popDelegate_ = delegate; }
  QObject* popDelegate() const { return popDelegate_; }
  void setTypeOfPopover(HLVPopOver::PopOverType type) { typeOfPopover_ = type; }
  HLVPopOver::PopOverType typeOfPopover() const { return typeOfPopover_; }

  // Fills the rows and sizes the table by kind; done once, on first showing at the latest.
  void loadViewIfNeeded();
  bool isViewLoaded() const { return loaded_; }
  const std::optional<std::vector<std::string>>& dataSourceArray() const {
    return dataSourceArray_;
  }

  HLVMouseEventsTableView* popoverTable() const { return popoverTable_; }
  int popoverTableViewHeightConstraint() const { return tableHeight_; }
  int popoverTableViewWidthConstraint() const { return tableWidth_; }
  bool horizontalGrid() const { return horizontalGrid_; }

  // Table callbacks.
  int numberOfRows() const;
  int heightOfRow(int row) const;
  // The look of a row, as painted now.
  struct RowLook {
    QColor background;
    QColor text;
    Qt::Alignment alignment;
    int labelLeadingConstraint = 0;
    QString title;
  };
  RowLook viewFor(int row) const;
  void tableViewSelectionDidChange();

  // The table's pointer reports: only the filter menu highlights the row under the pointer.
  void tableViewMouseDown(HLVMouseEventsTableView* tableView, int row) override;
  void tableViewMouseEnterRow(HLVMouseEventsTableView* tableView, int row) override;
  void tableViewMouseExitRow(HLVMouseEventsTableView* tableView, int row) override;
  QMenu* tableViewMenuFor(HLVMouseEventsTableView* tableView,
                          int row,
                          QContextMenuEvent* event) override;

  // Colours of the filter menu.
  static QColor listBackgroundColor();
  static QColor systemBlueColor();

 protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  HLVPopOverProtocol* delegate() const;
  void viewDidLoad();

  QPointer<QObject> popDelegate_;
  std::optional<std::vector<std::string>> dataSourceArray_;
  HLVPopOver::PopOverType typeOfPopover_ = HLVPopOver::PopOverType::logout;
  QPointer<HLVMouseEventsTableView> popoverTable_;
  QStringListModel* model_ = nullptr;
  int tableHeight_ = 0;
  int tableWidth_ = 0;
  bool horizontalGrid_ = false;
  std::optional<QColor> viewBackground_;
  std::vector<QColor> rowBackgrounds_;
  bool loaded_ = false;
};

// A transient popover: a pop-up window holding one controller, shown next to the button
// that opened it; a click outside closes it.
class HLVPopover : public QWidget {
  Q_OBJECT

 public:
  explicit HLVPopover(QWidget* parent = nullptr);
  // Takes the controller as its content (owned from now on).
  void setContentViewController(HLVPopOverViewController* controller);
  HLVPopOverViewController* contentViewController() const { return content_; }
  // Below the button, its leading edges aligned, kept on the button's screen.
  void showRelativeTo(QWidget* button);

 private:
  QPointer<HLVPopOverViewController> content_;
};

}  // namespace viewer
