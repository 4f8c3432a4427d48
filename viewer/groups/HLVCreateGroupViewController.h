#pragma once
// The group editor: a window that creates a group and then, in the same window, renames or
// deletes it and moves computers between it and the other groups. The left table lists the
// edited group's computers, the right one the other groups (header rows that open and
// close) or the computers of the group chosen in the pop-up; the arrows between them move
// the selected computers, one move call per press. The window works on copies of the
// directory's groups and never changes the directory.
#include <QDialog>
#include <QStyledItemDelegate>

#include <optional>
#include <string>
#include <vector>

#include "viewer/groups/HLVGroupDialogSupport.h"
#include "viewer/groups/HLVGroupEditorState.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QString;
class QProgressBar;
class QPushButton;
class QTableView;

namespace viewer {
class HLVButton;
class HLVGradientView;
class HLVRoundedButton;
}  // namespace viewer

namespace viewer::groups {

class HLVCreateGroupViewController;
class AvailableComputersModel;
class SelectedComputersModel;

// How a group's header row looks: its name, whether its open/close button shows and the
// button's image ("group_open_icon" or "group_closed_icon"). No group: the empty row.
struct HeaderLook {
  std::string text;
  bool buttonShown = true;
  std::string image = "group_open_icon";
  bool operator==(const HeaderLook&) const = default;
};
HeaderLook headerLook(const HLVHostGroup* group);

// Draws a group's header row (a band with the name and the open/close button) and passes a
// press of the button to the editor's expandGroup().
class HLVCreateGroupHeaderCellView : public QStyledItemDelegate {
  Q_OBJECT
 public:
  explicit HLVCreateGroupHeaderCellView(HLVCreateGroupViewController* delegate);
  void paint(QPainter* painter,
             const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  // Where the open/close button of a row drawn in `rect` sits.
  static QRect buttonRect(const QRect& rect);

 protected:
  bool editorEvent(QEvent* event,
                   QAbstractItemModel* model,
                   const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

 private:
  HLVCreateGroupViewController* delegate_;
};

class HLVCreateGroupViewController : public QDialog {
  Q_OBJECT
 public:
  explicit HLVCreateGroupViewController(QWidget* parent = nullptr,
                                        DirectoryLists lists = DirectoryLists::fromDirectory());
  ~HLVCreateGroupViewController() override;

  // The working copies and both tables' rows; editGroup may be set by an opener before
  // the window shows (edit mode).
  HLVGroupEditorState state;
  bool isActionInProgress = false;
  bool isNameEditing() const { return nameEditing_; }

  void setupViews();
  void refreshView();
  void refreshViewForSelectionChange();
  void startLoadingIndicator();
  void stopLoadingIndicator(const std::optional<std::string>& message, bool isError);
  void saveAction();
  void closeAction();
  void deleteAction();
  void editGroupNameAction();
  void enableGroupNameEdit();
  void disableGroupNameEdit();
  bool validate(const std::string& groupName);
  void controlTextDidChange();
  // The name field's formatter refused a keystroke; error is the formatter's text.
  void didFailToValidatePartialString(const QString& error);
  void groupSelection(int index);
  void expandGroup(int row);
  void moveHostToLeft();
  void moveHostToRight();
  // The background was clicked.
  void backgroundClicked();

  // Selection of the tables, as the views report it.
  void availableSelectionDidChange();
  void selectedSelectionDidChange();
  // Selects rows of the available table as a click on clickedRow would (-1: no click).
  void selectAvailableRows(const std::vector<int>& rows, int clickedRow, bool extend);

  QLabel* headerField = nullptr;
  QLineEdit* groupNameTextField = nullptr;
  QLabel* inforLabel = nullptr;
  HLVGradientView* listGradientView = nullptr;
  QTableView* selectedComputersTableView = nullptr;
  QTableView* availableComputersTableView = nullptr;
  QComboBox* groupsPopupButton = nullptr;
  QProgressBar* progressIndicator = nullptr;
  QPushButton* moveLeftButton = nullptr;
  QPushButton* moveRightButton = nullptr;
  HLVButton* editGroupNameButton = nullptr;
  QPushButton* deleteButton = nullptr;
  QLabel* errorLabel = nullptr;
  HLVRoundedButton* saveButton = nullptr;
  QPushButton* closeButton = nullptr;


 protected:
  void showEvent(QShowEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void createGroup();
  void renameGroup();
  void deleteGroup();
  void moveComputers(const std::vector<HLVHost>& computers,
                     const std::optional<HLVHostGroup>& toGroup,
                     const std::optional<std::string>& fromGroup,
                     std::function<void(bool)> done);
  void reloadTables();
  void restoreAvailableSelection();
  void setTablesEnabled(bool enabled);
  std::string fieldName() const;

  DirectoryLists lists_;
  AvailableComputersModel* availableModel_ = nullptr;
  SelectedComputersModel* selectedModel_ = nullptr;
  bool appeared_ = false;
  bool nameEditing_ = false;
  bool syncing_ = false;
  Life life_ = std::make_shared<int>(0);
};

}  // namespace viewer::groups
