/*
 * Builds two small widgets by hand: the About window, and a button that leads to the web site's
 * sign-up page. The About window creates its labels first and then fills them from the program's
 * name and version and the stored release date, either completely or not at all. The sign-up
 * widget only forwards its click to the web manager.
 */
#include "viewer/shell/HLVAboutHalvaneViewController.h"

#include <QVBoxLayout>

#include "platform/ui/Outlets.h"
#include "viewer/core/HLVLocalized.h"
#include "viewer/core/HLVSuiteUtil.h"
#include "viewer/core/HLVUserPrefManager.h"
#include "viewer/core/controls/HLVButton.h"
#include "viewer/core/controls/HLVColors.h"
#include "viewer/webservice/HLVWebManager.h"

namespace viewer {
namespace {

// Adds a centred, named label to the column; the parent owns it. The plain text format keeps Qt
// from reading markup into the strings, some of which come from stored preferences.
QLabel* label(QWidget* parent, QVBoxLayout* column, const char* name) {
  auto* l = platform::ui::named(new QLabel(parent), name);
  l->setTextFormat(Qt::PlainText);
  l->setAlignment(Qt::AlignCenter);
  column->addWidget(l);
  return l;
}

}  // namespace

// Qt::Window makes this a window of its own even when a parent is given. The four labels must
// exist before viewDidLoad runs, since it writes to them.
HLVAboutHalvaneViewController::HLVAboutHalvaneViewController(QWidget* parent)
    : QWidget(parent, Qt::Window) {
  setObjectName("HLVAboutHalvaneViewController");
  setWindowTitle(QStringLiteral("About Halvane"));
  auto* column = new QVBoxLayout(this);
  appDisplayName = label(this, column, "appDisplayName");
  versionInfo = label(this, column, "versionInfo");
  usernameInfo = label(this, column, "usernameInfo");
  rightsInfo = label(this, column, "rightsInfo");
  viewDidLoad();
}

// Gathers the version, release date and name before touching a label. If one is missing it returns
// early and all four stay empty, so no half-filled window appears.
void HLVAboutHalvaneViewController::viewDidLoad() {
  const auto version = HLVSuiteUtil::appVersion();
  if (!version)
    return;
  const auto prefs = HLVUserPrefManager::shared().getPreferences();
  if (!prefs || !prefs->HalvaneRelaseDate)
    return;
  const auto name = HLVSuiteUtil::appName();
  if (!name)
    return;
  appDisplayName->setText(QString::fromStdString(*name));
  // The date follows the version without a space: a release date of 2020-07-01 gives the localized
  // word, a space, the version and then "(2020-07-01)".
  versionInfo->setText(QString::fromStdString(localizedString("VERSION") + " " + *version + "(" +
                                              *prefs->HalvaneRelaseDate + ")"));
  usernameInfo->setText(QString::fromStdString(localizedString("OSTREL_INC")));
  rightsInfo->setText(QString::fromStdString(localizedString("ALL_RIGHTS_RESERVED")));
  // The labels carry their outlet names; their words stay readable as descriptions.
  for (QLabel* l : {appDisplayName, versionInfo, usernameInfo, rightsInfo})
    l->setAccessibleDescription(l->text());
}

HLVSignupViewController::HLVSignupViewController(QWidget* parent) : QWidget(parent) {
  platform::ui::named(this, "HLVSignupViewController");
  auto* row = new QVBoxLayout(this);
  signupButton = new HLVButton(this);
  platform::ui::named(signupButton, "signupButton", "Create an account on the web site");
  signupButton->setText(QStringLiteral("New here? Create an account"));
  signupButton->setTag(111);
  signupButton->setTitleColor(HLVColors::labelButtonColor());
  row->addWidget(signupButton);
  // Passing this as the context ends the connection together with the widget, so the lambda can't
  // run on a destroyed object.
  QObject::connect(signupButton, &QPushButton::clicked, this, [this] { signupAction(); });
}

// Asks for the colour again at every showing, so the title doesn't keep the one fetched at
// construction.
void HLVSignupViewController::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  signupButton->setTitleColor(HLVColors::labelButtonColor());
}

void HLVSignupViewController::signupAction() {
  HLVWebManager::openSingup();
}

}  // namespace viewer
