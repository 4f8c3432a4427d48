#pragma once
// A table that tells its delegate which row the pointer is over, clicks and context-menu
// requests, and leaves the keyboard alone (the popover menu's rows: the row under the
// pointer is highlighted, arrow keys must not move a selection the pointer did not make).
#include <QPointer>
#include <QTableView>

class QContextMenuEvent;
class QMenu;

namespace viewer {

class HLVMouseEventsTableView;

class HLVMouseEventsTableViewDelegate {
 public:
  virtual ~HLVMouseEventsTableViewDelegate() = default;
  // The row under a click; -1 for none.
  virtual void tableViewMouseDown(HLVMouseEventsTableView* tableView, int row) = 0;
  virtual void tableViewMouseEnterRow(HLVMouseEventsTableView* tableView, int row) = 0;
  virtual void tableViewMouseExitRow(HLVMouseEventsTableView* tableView, int row) = 0;
  // The menu for a context-menu request on a row, or nullptr; the delegate keeps it.
  virtual QMenu* tableViewMenuFor(HLVMouseEventsTableView* tableView,
                                  int row,
                                  QContextMenuEvent* event) = 0;
};

class HLVMouseEventsTableView : public QTableView {
  Q_OBJECT

 public:
  explicit HLVMouseEventsTableView(QWidget* parent = nullptr);

  // The table's delegate. Only an object that is an HLVMouseEventsTableViewDelegate gets
  // the calls; it is not owned, and one that is destroyed gets nothing more.
  void setDelegate(QObject* delegate);
  QObject* delegate() const { return delegate_; }

  int lastTrackedRow() const { return lastTrackedRow_; }

  // Menu closed: the row the menu was for is no longer under the pointer's care.
  void didCloseMenu();

 protected:
  bool viewportEvent(QEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  HLVMouseEventsTableViewDelegate* mouseDelegate() const;
  // The row at a point of the viewport; -1 for none.
  int rowUnder(const QPointF& viewportPos) const;
  void reportExitOfTrackedRow();
  void pointerLeft();

  QPointer<QObject> delegate_;
  int lastTrackedRow_ = -1;
};

}  // namespace viewer
