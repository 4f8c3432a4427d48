#pragma once
// The pane that connects to another computer with the one-time ID and key its user reads
// out: checks the fields, registers with the back end, asks for the partner with a signed
// request, checks the partner's session, takes the partner's record from the broker and
// starts the session program or the file-transfer helper. Every step works with the ID
// and key as they stood at Connect; answers of an attempt that was closed or replaced are
// dropped.
#include <QButtonGroup>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/notify/LocalCenter.h"
#include "viewer/instantaccess/HLVInstantAccessText.h"

class QCompleter;
class QStringListModel;

namespace viewer {

class HLVInstantWebSocket;
class HLVInstantAccessFieldView;

// The access-ID field: asks before its drop-down opens.
class HLVAccessIdComboBox : public QComboBox {
 public:
  explicit HLVAccessIdComboBox(QWidget* parent = nullptr);
  std::function<void()> willPopUp;
  void showPopup() override;
};

class HLVConnectInstantAccessViewController : public QWidget {
 public:
  enum class ConnectionType { remoteAcces = 0, fileTransfer = 1 };

  explicit HLVConnectInstantAccessViewController(QWidget* parent = nullptr);
  ~HLVConnectInstantAccessViewController() override;

  // Where the pane's one attempt stands. Connecting: the flow runs and its answers are
  // taken. Launched: the session program was started and the spinner waits for its report.
  // Busy (spinner, Close, Connect and the key field disabled) is exactly "not idle".
  enum class Phase { idle, connecting, launched };

  // Read by the pane switcher from any thread.
  bool isConnectionInProgress() const { return phase_.load() != Phase::idle; }
  Phase phase() const { return phase_.load(); }

  // Actions.
  void connectAction();
  void closeAction();
  bool validateFields();
  void controlTextDidChange(const QString& text);
  void comboBoxWillPopUp();
  // A field's formatter refused a keystroke; error is the formatter's text.
  void didFailToValidatePartialString(QLineEdit* field, const QString& error);
  void makeKeyTextFieldFirstResponder();
  void returnInAccessId();
  void returnInKey();

  // The message line, ending the busy state (and with it the attempt); the fields emptied;
  // the end of the attempt by the user or the flow. Main thread.
  void show(const std::string& error);
  void resetViews();
  void abortConnection(const std::string& message);

  // Reports of the session program and the directory.
  void stopProgressForInstantAccess(const platform::notify::Notification& n);
  void sessionClosedByPartner();
  void closedSessionAsHostIsOffline();
  void computerSettingsUpdate();
  void sslValidationFail();

  ConnectionType selectedConnectionType() const { return selected_; }
  // The broker socket of the current attempt (tests); nullptr before the first.
  std::shared_ptr<HLVInstantWebSocket> webSocketHandler() const;
  // Waits until the socket work queued so far is done (tests, and the end of the pane).
  void drainSocketWork();

  // Outlets.
  HLVAccessIdComboBox* accessIdComboBox = nullptr;
  QLineEdit* keyTextField = nullptr;
  QWidget* radioButtonMatrix = nullptr;  // also connectionTypeMatrix
  QButtonGroup* connectionTypeMatrix = nullptr;
  QLabel* connectingLabel = nullptr;
  QProgressBar* loadingIndicator = nullptr;
  QPushButton* closeButton = nullptr;
  QPushButton* connectButton = nullptr;
  QLabel* errorLabel = nullptr;
  QWidget* connectingStackView = nullptr;
  HLVInstantAccessFieldView* fieldView = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  struct Flow;
  void viewWillAppear();
  void viewDidAppear();
  void applySubUserRights(bool selectRemoteControl);
  void intiateConnection();
  void setupInstantConnetionFromViewer();
  void getViewerAccessToken(const std::string& clientId, const std::string& nonce);
  void createInstantConnection(const instant::DetailsAnswer& details);
  void handleViewerTokenResponse(const instant::DetailsAnswer& details);
  void getHostList();
  void process(const std::optional<HLVHost>& partner);
  void launchViewerForInstantConnection();
  void launchFileTransfer();
  void storeSessionID();
  // Runs fn on the main queue when the pane and the attempt still exist. Called on the web
  // client's threads, so it never touches the pane itself there.
  static void onMainForAttempt(QPointer<HLVConnectInstantAccessViewController> self,
                               std::uint64_t attempt,
                               std::function<void()> fn);
  void deadEnd();
  // Ends the flow of the current attempt: its broker socket stops and its late answers are
  // dropped. The busy state is the caller's.
  void endAttempt();
  // Busy becomes idle; a flow still connecting ends with it.
  void becomeIdle();
  // A report of the session program. While connecting, no session program of this attempt
  // exists yet, so the report belongs to another session: it changes only the message line.
  void report(const std::string& message);
  void setMessage(const std::string& message);
  // Show the busy or the idle controls (queued on the main queue, in order of the changes).
  void startLoadingIndicator();
  void stopLoadingIndicator();

  std::shared_ptr<Flow> flow_;
  std::atomic<Phase> phase_{Phase::idle};
  // Numbers the attempts, so that answers of an ended one are recognised.
  std::uint64_t attempt_ = 0;
  instant::Attempt current_;
  ConnectionType selected_ = ConnectionType::remoteAcces;
  std::vector<std::string> accessIds_;
  QCompleter* completer_ = nullptr;
  QStringListModel* completions_ = nullptr;
  std::vector<platform::notify::ObserverId> distributedObservers_;
  platform::notify::ObserverId localObserver_ = 0;
};

}  // namespace viewer
