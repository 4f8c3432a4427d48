#pragma once
// Moving computers into a group the user picks: the account's groups without the
// recently-accessed group and, when every chosen computer sits in one group, without that
// group; a search narrows the list. The move goes through the groups protocol, which then
// sends the moved-computers alert; on success the host list's selection is cleared and the
// dialog closes.
#include <QDialog>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "viewer/core/controls/HLVSearchField.h"
#include "viewer/groups/HLVGroupDialogSupport.h"
#include "viewer/hostdirectory/HLVHost.h"
#include "viewer/hostdirectory/HLVHostGroup.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;

namespace viewer {
class HLVRoundedButton;
}  // namespace viewer

namespace viewer::groups {

// What the dialog offers for these computers. Computers without a group now carry "-1".
struct AssignSetup {
  std::vector<HLVHostGroup> groups;
  std::optional<std::string> title, titleToolTip;
};
AssignSetup assignSetup(std::vector<HLVHost>& selectedHosts,
                        const std::vector<HLVHostGroup>& directoryGroups,
                        const std::vector<HLVHost>& allComputers);
// The groups whose name holds the search text, both lower-cased.
std::vector<HLVHostGroup> searchGroups(const std::vector<HLVHostGroup>& groups,
                                       const std::string& text);
// The source group's name for the moved-computers alert: for one computer the name of its
// group (a pick from the recently-accessed group is looked up among all computers), for
// several the empty text.
std::string assignFromGroup(const std::vector<HLVHost>& selectedHosts,
                            const std::vector<HLVHostGroup>& directoryGroups,
                            const std::vector<HLVHost>& allComputers);

class HLVAssignGroupViewController : public QDialog, public HLVSearchDelegate {
  Q_OBJECT
 public:
  explicit HLVAssignGroupViewController(QWidget* parent = nullptr,
                                        DirectoryLists lists = DirectoryLists::fromDirectory());
  ~HLVAssignGroupViewController() override;

  // Set by the opener: the computers to move.
  std::optional<std::vector<HLVHost>> selectedHosts;
  // Run on the main thread after a successful move, also when the dialog has gone by then
  // (the host list clears its selection).
  std::function<void()> onMoved;

  std::vector<HLVHostGroup> groups, filteredGroups;
  std::optional<HLVHostGroup> selectedGroup;
  std::optional<std::string> selectedGroupName;
  bool actionInProgress = false;

  void setupViews();
  // Every edit of the search field.
  void textDidChange(HLVSearchField* field = nullptr) override;
  void tableViewSelectionDidChange();
  void okAction();
  void cancel();
  void startLoadingIndicator();
  void stopLoadingIndicator(const std::optional<std::string>& message, bool isError);
  bool windowShouldClose() const { return !actionInProgress; }

  QTableWidget* selectGroupTableView = nullptr;
  HLVRoundedButton* saveButton = nullptr;
  QPushButton* cancelButton = nullptr;
  HLVSearchField* searchField = nullptr;
  QProgressBar* progressIndicator = nullptr;
  QLabel* errorLabel = nullptr;
  QLabel* titleLabel = nullptr;
  QLabel* noSearchResultTextField = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void reloadTable();

  DirectoryLists lists_;
  std::vector<HLVHostGroup> directoryGroups_;
  bool appeared_ = false;
  Life life_ = std::make_shared<int>(0);
};

}  // namespace viewer::groups
