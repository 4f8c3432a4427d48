/*
 * Builds the application menu from callbacks its creator supplies, hosts the content controller as
 * the central widget, and keeps the window's colours and size. The size goes round in a loop: the
 * first show reads it from the user defaults and fits it to the screen, and a hide or the end of
 * the application writes it back if it differs. A flag set at that first show guards both ends of
 * the loop. Closing becomes a hide, or a call of the quit callback where there is no tray.
 */
#include "viewer/shell/HLVMainWindow.h"

#include <QCloseEvent>
#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>

#include <algorithm>

#include "platform/store/PropertyList.h"
#include "platform/ui/StatusItem.h"
#include "platform/store/UserDefaults.h"
#include "platform/ui/Appearance.h"
#include "viewer/core/HLVLocalized.h"
#include "viewer/core/controls/HLVColors.h"
#include "viewer/shell/HLVMainViewController.h"

namespace viewer {
namespace {

using platform::store::PropertyList;

// Larger than any screen: a stored value past it is not a size someone chose.
constexpr std::int64_t kLargestSide = 16384;

}  // namespace

// Only the quit callback is kept as a member, since closeEvent needs it later. The others live on
// as copies inside the menu's connections.
HLVMainWindow::HLVMainWindow(MenuActions actions) : quit_(actions.quit) {
  setObjectName("mainWindow");
  setWindowTitle(QStringLiteral("Halvane"));
  setMinimumSize(kMinimumSize);
  content_ = new HLVMainViewController(this);
  setCentralWidget(content_);
  QMenu* app = menuBar()->addMenu(QStringLiteral("Halvane"));
  app->setObjectName("applicationMenu");
  const auto add = [&](const char* name, const QString& title, std::function<void()> fn,
                       QKeySequence shortcut = {}) {
    QAction* action = app->addAction(title);
    action->setObjectName(name);
    action->setShortcut(shortcut);
    // The callback is captured by value because the constructor's parameter is gone by the time an
    // entry is chosen. An entry with an empty callback still shows but does nothing.
    QObject::connect(action, &QAction::triggered, this, [fn] {
      if (fn)
        fn();
    });
    return action;
  };
  add("aboutMenuItem", QStringLiteral("About Halvane"), actions.about);
  add("preferencesMenuItem", QStringLiteral("Preferences…"), actions.preferences,
      QKeySequence::Preferences);
  add("openProxySettings", QStringLiteral("Proxy Settings…"), actions.proxySettings);
  add("editGroupsAction", QStringLiteral("Edit Groups…"), actions.editGroups);
  if (auto* editGroups = app->findChild<QAction*>("editGroupsAction")) {
    editGroups->setVisible(HLVMainViewController::groupsOffered());
    // Asked again before each opening, so that the entry follows the current answer and not the
    // one at construction.
    QObject::connect(app, &QMenu::aboutToShow, editGroups,
                     [editGroups] { editGroups->setVisible(HLVMainViewController::groupsOffered()); });
  }
  app->addSeparator();
  add("halvaneWebAccess", QStringLiteral("Halvane Web Access"), actions.webAccess);
  enableAccess_ = add("enableHalvaneItem", QStringLiteral("Enable Halvane"), actions.enableAccess);
  disableAccess_ =
      add("disableHalvaneItem", QStringLiteral("Disable Halvane"), actions.disableAccess);
  app->addSeparator();
  add("sendErrorReportMenuItem", QStringLiteral("Send error report"), actions.sendErrorReport);
  add("checkForUpdates", QStringLiteral("Check for Updates…"), actions.checkForUpdates);
  add("helpMenuItem", QStringLiteral("Help"), actions.help, QKeySequence::HelpContents);
  app->addSeparator();
  add("quitMenuItem", QStringLiteral("Quit Halvane"), actions.quit, QKeySequence::Quit);
  // Without a state callback both access entries keep Qt's defaults, visible and enabled.
  QObject::connect(app, &QMenu::aboutToShow, this, [this, state = actions.menuState] {
    if (!state)
      return;
    const statusbar::MenuState s = state();
    for (auto [entry, rule] : {std::pair{enableAccess_, s.enable}, std::pair{disableAccess_, s.disable}}) {
      entry->setVisible(!rule.hidden);
      entry->setEnabled(rule.enabled);
    }
  });

  applyPalette();
  QObject::connect(&platform::ui::Appearance::shared(), &platform::ui::Appearance::changed, this,
                   [this] { applyPalette(); });
  // A quit does not hide the window first; the size is kept while the defaults still exist.
  if (QCoreApplication::instance())
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
                     [this] { rememberSize(); });
}

void HLVMainWindow::applyPalette() {
  // The panes' texts and fields stand on the palette's background in its label colour, so
  // that each text keeps its contrast when the desktop switches appearance; buttons keep
  // the desktop's own pair.
  QPalette p = palette();
  const QColor background = HLVColors::hlvBGColor();
  const QColor text = HLVColors::hlvLabelColor();
  // The Disabled group is left out, so disabled widgets keep the colours they had.
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    p.setColor(group, QPalette::Window, background);
    p.setColor(group, QPalette::Base, background);
    p.setColor(group, QPalette::WindowText, text);
    p.setColor(group, QPalette::Text, text);
  }
  setPalette(p);
}

// With 1366x728 free, a remembered 1600x900 gives 1366x728. A remembered 300x900 is too narrow, so
// the pair is dropped as a whole and 1000x640 is the starting point. The minimum is applied last
// and wins over the screen: a free area of 400x500 still gives 420x560.
QSize HLVMainWindow::openingSize(const PropertyList& remembered, QRect available) {
  QSize size = kDefaultSize;
  const PropertyList* w = remembered.find("width");
  const PropertyList* h = remembered.find("height");
  const auto width = w ? w->asInteger() : std::nullopt;
  const auto height = h ? h->asInteger() : std::nullopt;
  // The range is checked before the narrowing to int, so a huge stored number is refused and not
  // cut down to a plausible one.
  if (width && height && *width >= kMinimumSize.width() && *height >= kMinimumSize.height() &&
      *width <= kLargestSide && *height <= kLargestSide)
    size = QSize(int(*width), int(*height));
  if (available.isValid())
    size = size.boundedTo(available.size());
  return size.expandedTo(kMinimumSize);
}

void HLVMainWindow::bringToFront() {
  show();
  raise();
  activateWindow();
}

void HLVMainWindow::showEvent(QShowEvent* event) {
  if (!sized_) {
    sized_ = true;
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect();
    QSize size =
        openingSize(platform::store::UserDefaults::standard().objectForKey(kSizeKey), available);
    // Wide enough for the top bar's titles in full, where the screen has the room.
    const int needed = centralWidget() ? centralWidget()->minimumSizeHint().width() : 0;
    // A size 1000 wide with 1100 needed grows to 1100, or to 1024 where the screen has only that
    // much.
    if (size.width() < needed)
      size.setWidth(available.isValid() ? std::min(needed, available.width()) : needed);
    resize(size);
  }
  QMainWindow::showEvent(event);
}

void HLVMainWindow::hideEvent(QHideEvent* event) {
  QMainWindow::hideEvent(event);
  rememberSize();
}

// Before the first show the window has not taken its opening size, and storing its width and
// height then would overwrite the remembered ones.
void HLVMainWindow::rememberSize() {
  if (!sized_)
    return;
  PropertyList value = PropertyList::dict();
  value.set("width", PropertyList::integer(width()));
  value.set("height", PropertyList::integer(height()));
  auto& defaults = platform::store::UserDefaults::standard();
  if (defaults.objectForKey(kSizeKey) != value)
    defaults.setObject(kSizeKey, std::move(value));
}

void HLVMainWindow::closeEvent(QCloseEvent* event) {
  // Ignoring the event keeps Qt from closing the window itself. The hide below leads to hideEvent,
  // which stores the size.
  event->ignore();
  // The program goes on in the tray item; without a tray there would be no way back to a
  // hidden window, so closing asks whether to quit instead.
  if (platform::ui::StatusItem::isAvailable() || !quit_)
    hide();
  else
    quit_();
}

}  // namespace viewer
