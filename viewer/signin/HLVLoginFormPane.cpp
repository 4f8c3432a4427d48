/*
 * Builds the form that the sign-in panes share and starts its refilling whenever the program shows
 * it. The constructor creates the widgets, stacks them in one layout, and only then wires the
 * e-mail field and the check box. A show runs viewWillAppear, where a pane can call
 * fillFromPreferences, and then viewDidAppear. Filling also uses up the one-time messages: the
 * stored flag goes back to false and the container's message is emptied.
 */
#include "viewer/signin/HLVLoginFormPane.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QProgressBar>
#include <QShowEvent>
#include <QVBoxLayout>

#include "platform/store/UserDefaults.h"
#include "platform/ui/Outlets.h"
#include "viewer/core/HLVLocalizedKeys.h"
#include "viewer/core/HLVUserPrefManager.h"
#include "viewer/core/controls/HLVButton.h"
#include "viewer/signin/HLVLoginRoutes.h"

namespace viewer {

using platform::ui::named;

HLVLoginFormPane::HLVLoginFormPane(const char* name, childController kind, const QString& title,
                                   QWidget* parent)
    : HLVLoginViewController(parent) {
  named(this, name);
  setCurrentChild(kind);

  titleLabel = named(new QLabel(title, this), "titleLabel", tr("Sign-in title"));
  emailComboBox =
      named(new HLVEmailComboBox(this), "emailComboBox", tr("E-mail address of the account"));
  rememberMeButton = named(new QCheckBox(tr("Remember me"), this), "rememberMeButton",
                           tr("Remember the e-mail address"));
  errorLabel = named(new QLabel(this), "errorLabel", tr("Sign-in message"));
  // Server texts are shown as they are, never as markup.
  errorLabel->setTextFormat(Qt::PlainText);
  errorLabel->setWordWrap(true);
  loginButton = named(new HLVButton(this), "loginButton", tr("Sign in"));
  loginButton->setText(tr("Sign in"));
  loginButton->setDefault(true);
  loadingIndicator =
      named(new QProgressBar(this), "loadingIndicator", tr("Signing in, please wait"));
  // An equal minimum and maximum make Qt draw a moving busy bar instead of a percentage.
  loadingIndicator->setRange(0, 0);
  loadingIndicator->setTextVisible(false);

  layout_ = new QVBoxLayout(this);
  layout_->addWidget(titleLabel);
  form_ = new QFormLayout;
  form_->addRow(tr("E-mail"), emailComboBox);
  layout_->addLayout(form_);
  layout_->addWidget(rememberMeButton);
  layout_->addWidget(errorLabel);
  layout_->addWidget(loginButton);
  layout_->addWidget(loadingIndicator);

  wireEmailField();
  // A click, a key or an assistive technology's toggle alike; filling the pane is quiet.
  connect(rememberMeButton, &QCheckBox::toggled, this, [this] { rememberMeAction(); });
}

void HLVLoginFormPane::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous events come from the window system, for example when a minimised window returns;
  // refilling then would overwrite what the user has typed.
  if (event->spontaneous())
    return;
  viewWillAppear();
  viewDidAppear();
}

void HLVLoginFormPane::fillFromPreferences() {
  auto& prefs = HLVUserPrefManager::shared();
  auto& defaults = platform::store::UserDefaults::standard();
  const std::string cancelledKey = HLVConstants::Login::accountCancelledMsg.text();
  const auto setup =
      signin::paneSetup(prefs.rememberMe(), prefs.lastLoggedInUserName(),
                        defaults.objectForKey(cancelledKey).asBoolean().value_or(false));
  {
    // Without the blocker, setChecked would emit toggled and run rememberMeAction as if the user
    // had chosen the value.
    const QSignalBlocker quiet(rememberMeButton);
    rememberMeButton->setChecked(setup.rememberMe);
  }
  emailComboBox->clear();
  emailComboBox->setEditText(QString::fromStdString(setup.email));
  // The label is cleared now; a message shown below reaches it through the main queue.
  errorLabel->clear();
  if (setup.showAccountCancelled) {
    // The same string is both the storage key and the message shown.
    show(cancelledKey);
    defaults.setObject(cancelledKey, platform::store::PropertyList(false));
  }
  if (parentPane) {
    // This text is set at once, so a cancelled-account message still waiting on the queue replaces
    // it. The empty string left behind still counts as a value; at the next appearance it just
    // leaves the cleared label empty.
    if (auto error = parentPane->errorToDisplay()) {
      errorLabel->setText(QString::fromStdString(*error));
      parentPane->setErrorToDisplay(std::string());
    }
  }
}

}  // namespace viewer
