#pragma once
// The group name dialog (create or rename a group) and the delete-group confirmation:
// application-modal dialogs that call the groups protocol and close themselves once the
// back end accepts. Every way of closing ends the modal run. Neither changes the
// directory: the broker's group update brings the change.
#include <QDialog>

#include <optional>
#include <string>
#include <vector>

#include "viewer/groups/HLVGroupDialogSupport.h"
#include "viewer/hostdirectory/HLVHostGroup.h"

class QLabel;
class QLineEdit;
class QString;
class QProgressBar;
class QPushButton;

namespace viewer {
class HLVRoundedButton;
}

namespace viewer::groups {

class HLVAddGroupViewController : public QDialog {
  Q_OBJECT
 public:
  explicit HLVAddGroupViewController(QWidget* parent = nullptr,
                                     DirectoryLists lists = DirectoryLists::fromDirectory());
  ~HLVAddGroupViewController() override;

  // Set by the opener before the dialog shows: a copy of the group to rename; none
  // creates a group.
  std::optional<HLVHostGroup> editGroup;
  // Copies of the account's groups, taken as the dialog appears.
  std::vector<HLVHostGroup> groups;

  void viewWillAppear();
  bool validate(const std::string& groupName);
  void controlTextDidChange();
  // The name field's formatter refused a keystroke; error is the formatter's text.
  void didFailToValidatePartialString(const QString& error);
  void okAction();
  void cancel();
  void startLoadingIndicator();
  void stopLoadingIndicator(const std::optional<std::string>& message, bool isError);

  QLabel* headerField = nullptr;
  QLabel* groupNameLabelField = nullptr;
  QLineEdit* groupNameTextField = nullptr;
  QProgressBar* progressIndicator = nullptr;
  QLabel* errorLabel = nullptr;
  HLVRoundedButton* saveButton = nullptr;
  QPushButton* cancelButton = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void createGroup();
  void renameGroup();
  std::string fieldName() const;

  DirectoryLists lists_;
  bool appeared_ = false;
  Life life_ = std::make_shared<int>(0);
};

class HLVDeleteGroupViewController : public QDialog {
  Q_OBJECT
 public:
  explicit HLVDeleteGroupViewController(QWidget* parent = nullptr);
  ~HLVDeleteGroupViewController() override;

  // Set by the opener: a copy of the group to delete.
  std::optional<HLVHostGroup> toBeDeletedGroup;
  bool actionInProgress = false;

  void viewWillAppear();
  void deleteGroup();
  void cancel();
  void startLoadingIndicator();
  void stopLoadingIndicator(const std::optional<std::string>& message, bool isError);
  // The close box and Escape: refused while the call runs.
  bool windowShouldClose() const { return !actionInProgress; }

  QProgressBar* progressIndicator = nullptr;
  HLVRoundedButton* okButton = nullptr;
  QPushButton* cancelButton = nullptr;
  QLabel* errorLabel = nullptr;
  QLabel* infoLabel = nullptr;
  QLabel* headerField = nullptr;

  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  bool appeared_ = false;
  Life life_ = std::make_shared<int>(0);
};

}  // namespace viewer::groups
