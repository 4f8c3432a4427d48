#include "viewer/shell/HLVMainWindow.h"

#include <QCloseEvent>
#include <QMenuBar>

#include "viewer/core/HLVLocalized.h"
#include "viewer/shell/HLVMainViewController.h"

namespace viewer {

HLVMainWindow::HLVMainWindow(MenuActions actions) {
  setObjectName("mainWindow");
  setWindowTitle(QStringLiteral("Halvane"));
  setMinimumSize(420, 560);
  content_ = new HLVMainViewController(this);
  setCentralWidget(content_);
  QMenu* app = menuBar()->addMenu(QStringLiteral("Halvane"));
  app->setObjectName("applicationMenu");
  const auto add = [&](const char* name, const QString& title, std::function<void()> fn,
                       QKeySequence shortcut = {}) {
    QAction* action = app->addAction(title);
    action->setObjectName(name);
    action->setShortcut(shortcut);
    QObject::connect(action, &QAction::triggered, this, [fn] {
      if (fn)
        fn();
    });
  };
  add("aboutMenuItem", QStringLiteral("About Halvane"), actions.about);
  add("preferencesMenuItem", QStringLiteral("Preferences…"), actions.preferences,
      QKeySequence::Preferences);
  add("sendErrorReportMenuItem", QStringLiteral("Send error report"), actions.sendErrorReport);
  add("helpMenuItem", QStringLiteral("Help"), actions.help, QKeySequence::HelpContents);
  app->addSeparator();
  add("quitMenuItem", QStringLiteral("Quit Halvane"), actions.quit, QKeySequence::Quit);
}

void HLVMainWindow::bringToFront() {
  show();
  raise();
  activateWindow();
}

void HLVMainWindow::closeEvent(QCloseEvent* event) {
  event->ignore();
  hide();
}

}  // namespace viewer
