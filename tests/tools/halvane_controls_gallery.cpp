// Every control of the main program in one window, for people to look at and for the
// end-to-end test to drive under an X server. It reports what happens on standard output,
// one line per event ("ready", "widget <name> x y w h", "choice list <title>", ...), so
// that the test knows where to point and what the program saw.
//
// usage: halvane-controls-gallery [--dark]
#include <QApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTimer>
#include <QTreeView>
#include <QWidgetAction>

#include <cstdio>
#include <memory>
#include <string>

#include "platform/dispatch/MainQueue.h"
#include "platform/ui/Appearance.h"
#include "platform/ui/Outlets.h"
#include "viewer/core/HLVShellServices.h"
#include "viewer/core/controls/HLVBGView.h"
#include "viewer/core/controls/HLVButton.h"
#include "viewer/core/controls/HLVButtonExtensions.h"
#include "viewer/core/controls/HLVColors.h"
#include "viewer/core/controls/HLVFormatters.h"
#include "viewer/core/controls/HLVGradientView.h"
#include "viewer/core/controls/HLVHostMenuItemView.h"
#include "viewer/core/controls/HLVImageView.h"
#include "viewer/core/controls/HLVMouseEventsTableView.h"
#include "viewer/core/controls/HLVPopOverViewController.h"
#include "viewer/core/controls/HLVRoundedButton.h"
#include "viewer/core/controls/HLVSearchField.h"
#include "viewer/core/controls/HLVStoryboards.h"
#include "viewer/core/controls/HLVSuiteAlerts.h"
#include "viewer/core/controls/HLVTextField.h"

using namespace viewer;
using platform::ui::named;

namespace {

// Flushes after each line: standard output to a pipe is block-buffered, and a test waiting for a
// line would otherwise not see it until the buffer filled.
void report(const QString& line) {
  std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
  std::fflush(stdout);
}

// Position on the screen and size, as "x y w h". A 96 by 32 button whose top left corner is at 12,
// 40 gives "12 40 96 32", so its centre is at 60, 56.
QString screenRect(const QWidget* w) {
  const QPoint at = w->mapToGlobal(QPoint(0, 0));
  return QStringLiteral("%1 %2 %3 %4").arg(at.x()).arg(at.y()).arg(w->width()).arg(w->height());
}

// Shell services for a window without the main program behind it: a day update becomes an output
// line, and the visible controller is a fixed answer.
class GalleryShell : public HLVShellServices {
 public:
  void setSelectedDayForUpdate(int row) override {
    report(QStringLiteral("update-day %1").arg(row));
  }
  HLVController currentVisibleController() const override { return HLVController::preferences; }
};

// Builds the controls in four group boxes and acts as the delegate of the popovers and the search
// field, turning their callbacks into output lines. The names given to controls as they are built
// are part of the output format: reportLayout() finds and prints them, so renaming a control
// changes what a reader of the output has to look for.
class Gallery : public QWidget, public HLVPopOverProtocol, public HLVSearchDelegate {
 public:
  Gallery() {
    setWindowTitle(QStringLiteral("Halvane controls"));
    auto* grid = new QGridLayout(this);
    grid->addWidget(buttons(), 0, 0, 1, 2);
    grid->addWidget(fields(), 1, 0);
    grid->addWidget(views(), 1, 1);
    grid->addWidget(popoversAndAlerts(), 2, 0, 1, 2);
  }

  // Prints the appearance and colours first, then one line per named widget, and "ready" last, so
  // a reader that has seen "ready" already holds all the positions. They are a snapshot: moving or
  // resizing the window later does not print them again.
  void reportLayout() {
    report(
        QStringLiteral("appearance %1").arg(platform::ui::Appearance::isDark() ? "dark" : "light"));
    report(QStringLiteral("color hlvSecondaryButtonHoverColor %1")
               .arg(HLVColors::hlvSecondaryButtonHoverColor().name()));
    // Reads the colours from the live button, so they are the ones this instance holds; without a
    // button of that name the two lines are left out.
    if (auto* rounded = findChild<HLVRoundedButton*>(QStringLiteral("roundedButton"))) {
      report(QStringLiteral("color roundedResting %1").arg(rounded->restingColor().name()));
      report(QStringLiteral("color roundedHover %1").arg(rounded->hoverColor().name()));
    }
    for (QWidget* w : findChildren<QWidget*>()) {
      // Leaves out unnamed and hidden widgets and the helpers Qt creates inside its own widgets,
      // such as a scroll area's viewport, whose names begin with "qt_".
      if (!w->objectName().isEmpty() && w->isVisible() && !w->objectName().startsWith("qt_"))
        report(QStringLiteral("widget %1 %2").arg(w->objectName(), screenRect(w)));
    }
    report(QStringLiteral("ready"));
  }

  // HLVPopOverProtocol
  void actionSelected(HLVPopOver::popOverAction action) override {
    report(QStringLiteral("choice action %1").arg(static_cast<int>(action)));
  }
  void computerlistSelectionChanged(const std::string& title) override {
    report(QStringLiteral("choice list %1").arg(QString::fromStdString(title)));
  }
  // Deletion waits for the event loop, because this can be reached from a handler of the popover
  // itself, which must return before its object goes. Once the popover is deleted popover_ reads
  // as null, so a later call does nothing.
  void closePopover() override {
    if (popover_) {
      popover_->hide();
      popover_->deleteLater();
    }
  }
  // HLVSearchDelegate
  void textDidChange(HLVSearchField* field) override {
    report(QStringLiteral("search %1").arg(field->text()));
  }

 private:
  QWidget* buttons() {
    auto* box = new QGroupBox(QStringLiteral("Buttons"));
    auto* grid = new QGridLayout(box);
    struct Spec {
      const char* name;
      int tag;
      const char* title;
      const char* image;
    };
    // An entry has either a title or an image. The tag does more than identify the button: the
    // loop below uses it to pick the red background and the row the button goes in.
    const Spec specs[] = {
        {"signUpButton", 111, "Sign up", nullptr},  {"addComputerButton", 222, "", "add_Computer"},
        {"editGroupButton", 501, "", "edit_group"}, {"deleteButton", 601, "Delete", nullptr},
        {"settingsButton", 701, "", "settings"},    {"helpButton", 702, "", "help"},
        {"dropdownButton", 704, "", "dropdown"},    {"tabButton", 705, "Computers", nullptr},
        {"linkButton", 703, "Access", nullptr},
    };
    // The title buttons sit on a bar as in the main window's top view; their light titles
    // are meant for it.
    auto* bar = named(new HLVBGView, "topBar");
    bar->setBgColor(QColor(36, 52, 71));
    // These controls are made in code, so awakeFromNib() is called by hand. It comes after the
    // colours, texts and sizes are set, so that it runs with those values in place; keep that
    // order when adding a control.
    bar->awakeFromNib();
    auto* barRow = new QHBoxLayout(bar);
    auto* icons = new QHBoxLayout;
    for (const auto& s : specs) {
      auto* b = named(new HLVButton, s.name);
      b->setTag(s.tag);
      b->setText(QString::fromLatin1(s.title));
      if (s.image)
        b->setImageNamed(QString::fromLatin1(s.image));
      if (s.tag == 601)
        b->setLayerBackgroundColor(HLVButton::kRed601());
      // Image buttons may shrink to a 32 pixel square, while titled ones keep at least 96 pixels
      // of width for their text.
      b->setMinimumSize(s.image ? 32 : 96, 32);
      b->awakeFromNib();
      // Tags 111, 703 and 705 go on the dark bar; the other six buttons, the titled Delete button
      // among them, go in the row below it.
      const bool onBar = s.tag == 111 || s.tag == 703 || s.tag == 705;
      (onBar ? barRow : icons)->addWidget(b);
    }
    grid->addWidget(bar, 0, 0, 1, 3);
    grid->addLayout(icons, 1, 0, 1, 3);
    auto* secondary = named(new HLVSecondaryRoundedButton, "secondaryButton");
    secondary->setText(QStringLiteral("Cancel"));
    secondary->setMinimumSize(140, 36);
    secondary->awakeFromNib();
    grid->addWidget(secondary, 2, 0);

    auto* bordered = named(new HLVBorderedButton, "borderedButton");
    bordered->setTag(404);
    bordered->setText(QStringLiteral("Bordered"));
    // The border and colours are plain public members here, so they are assigned directly, and
    // before awakeFromNib() like the rest.
    bordered->btnBorderWidth = 1;
    bordered->btnBorderColor = QColor(120, 120, 120);
    bordered->customBackgroundColor = HLVColors::hlvBGColor();
    bordered->hoverBackgroundColor = HLVColors::suiteButtonHovercolor();
    bordered->customTextColor = HLVColors::hlvLabelColor();
    bordered->setMinimumSize(140, 36);
    bordered->awakeFromNib();
    grid->addWidget(bordered, 2, 1);

    auto* rounded = named(new HLVRoundedButton, "roundedButton");
    rounded->setText(QStringLiteral("Connect"));
    rounded->setMinimumSize(140, 36);
    rounded->awakeFromNib();
    grid->addWidget(rounded, 3, 0);
    auto* red = named(new HLVRoundedButton, "redRoundedButton");
    // The tag is what sets this button apart from the one before it, so it has to be in place
    // before awakeFromNib().
    red->setTag(HLVRoundedButton::kRedTag);
    red->setText(QStringLiteral("Remove"));
    red->setMinimumSize(140, 36);
    red->awakeFromNib();
    grid->addWidget(red, 3, 1);
    auto* instant = named(new HLVInstantAccessCustomButton, "instantAccessButton");
    instant->setText(QStringLiteral("Offer access"));
    instant->setMinimumSize(140, 36);
    instant->awakeFromNib();
    grid->addWidget(instant, 3, 2);

    auto* disabled = named(new HLVSecondaryRoundedButton, "disabledButton");
    disabled->setText(QStringLiteral("Disabled"));
    disabled->setMinimumSize(140, 36);
    disabled->awakeFromNib();
    // Disabled only after awakeFromNib(), unlike the other properties: the button is set up as an
    // enabled one and then changes state.
    disabled->setEnabled(false);
    grid->addWidget(disabled, 2, 2);
    return box;
  }

  QWidget* fields() {
    auto* box = new QGroupBox(QStringLiteral("Fields"));
    auto* grid = new QGridLayout(box);
    auto* text = named(new HLVTextField, "textField");
    // The text carries markup and the field is kept to 160 pixels, so the gallery shows what the
    // control does with tags and with long text in a narrow space.
    text->setText(QStringLiteral("<b>Build machine</b> in the second-floor lab, rack 4"));
    text->setCustomTextColor(HLVColors::hlvLabelColor());
    text->setMaximumWidth(160);
    text->awakeFromNib();
    auto* search = named(new HLVSearchField, "searchField");
    search->setPlaceholderText(QStringLiteral("Search"));
    // Edits come back through textDidChange(), which prints the field's whole text and not just
    // the change.
    search->setSearchDelegate(this);
    auto* number = named(new QLineEdit, "numberField");
    // The line edit is the formatter's parent because setValidator() does not take ownership;
    // without a parent nothing would delete it.
    auto* numberFormatter = new HLVNumberFormatter(number);
    numberFormatter->setMaxLength(6);
    number->setValidator(numberFormatter);
    // Reports the text after validation: a keystroke the validator rejects leaves the text as it
    // was, so it produces no line.
    connect(number, &QLineEdit::textChanged,
            [](const QString& t) { report(QStringLiteral("number-field %1").arg(t)); });
    // No signal is connected here, so typing in this field prints nothing; its limit can only be
    // seen on the screen.
    auto* limited = named(new QLineEdit, "charLimitField");
    auto* charFormatter = new HLVCharLimitFormatter(limited);
    charFormatter->setMaxLength(10);
    limited->setValidator(charFormatter);
    grid->addWidget(new QLabel(QStringLiteral("Text")), 0, 0);
    grid->addWidget(text, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Search")), 1, 0);
    grid->addWidget(search, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Number (6)")), 2, 0);
    grid->addWidget(number, 2, 1);
    grid->addWidget(new QLabel(QStringLiteral("Name (10)")), 3, 0);
    grid->addWidget(limited, 3, 1);
    return box;
  }

  QWidget* views() {
    auto* box = new QGroupBox(QStringLiteral("Views"));
    auto* grid = new QGridLayout(box);
    auto* gradient = named(new HLVGradientView, "gradientView");
    gradient->setTopColor(HLVColors::suiteTopViewStartColor());
    gradient->setBottomColor(HLVColors::hlvBGColor());
    gradient->setMinimumSize(80, 60);
    auto* bg = named(new HLVBGView, "bgView");
    bg->setBgColor(HLVColors::suiteGroupNameBgColor());
    bg->setViewBorderWidth(1);
    bg->setViewBorderColor(HLVColors::suiteButtonColor());
    bg->setMinimumSize(80, 60);
    bg->awakeFromNib();
    auto* image = named(new HLVImageView, "imageView");
    image->setPixmap(QIcon(QStringLiteral(":/hlv/images/settings.png")).pixmap(24, 24));
    image->awakeFromNib();

    auto* table = named(new HLVMouseEventsTableView, "hoverTable");
    // The table is the model's parent because setModel() does not take ownership. The items, in
    // contrast, belong to the model once they are set.
    auto* model = new QStandardItemModel(4, 1, table);
    for (int r = 0; r < 4; ++r)
      model->setItem(r, 0, new QStandardItem(QStringLiteral("Computer %1").arg(r + 1)));
    table->setModel(model);
    table->horizontalHeader()->hide();
    table->verticalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(true);
    table->setMinimumSize(160, 110);

    auto* menuButton = named(new QPushButton(QStringLiteral("Host menu")), "hostMenuButton");
    auto* menu = new QMenu(menuButton);
    for (const char* host : {"Studio", "Lab <b>4</b>"}) {
      auto* item = new QWidgetAction(menu);
      auto* view = new HLVHostMenuItemView;
      auto* label = new QLabel(view);
      // The view is told which label holds its title before awakeFromNib() runs. The label is also
      // the view's child, so it is deleted with it.
      view->setTitleLabel(label);
      label->setText(QString::fromLatin1(host));
      label->setGeometry(8, 0, 150, 24);
      view->setMinimumSize(170, 24);
      view->awakeFromNib();
      // Hands the view over to the action, which deletes it; the action in turn belongs to the
      // menu, and the menu to its button.
      item->setDefaultWidget(view);
      menu->addAction(item);
      // Capturing the bare pointer is fine because it points at a string literal, which outlives
      // the menu. The line carries the host text as written, tags included.
      connect(item, &QAction::triggered,
              [host] { report(QStringLiteral("menu-item %1").arg(QString::fromLatin1(host))); });
    }
    menuButton->setMenu(menu);

    auto* tree = named(new QTreeView, "groupTree");
    auto* groups = new QStandardItemModel(tree);
    // Two top-level rows with two children each, such as "Office computer 1" and "Office computer
    // 2", so that there are branches to open and close.
    for (const char* group : {"Office", "Lab"}) {
      auto* g = new QStandardItem(QString::fromLatin1(group));
      for (int i = 1; i <= 2; ++i)
        g->appendRow(new QStandardItem(QStringLiteral("%1 computer %2").arg(group).arg(i)));
      groups->appendRow(g);
    }
    tree->setModel(groups);
    tree->setHeaderHidden(true);
    tree->setMinimumSize(160, 110);
    HLVDisclosureCursor::install(tree);

    grid->addWidget(gradient, 0, 0);
    grid->addWidget(bg, 0, 1);
    grid->addWidget(image, 0, 2);
    grid->addWidget(table, 1, 0, 1, 2);
    grid->addWidget(menuButton, 1, 2);
    grid->addWidget(tree, 2, 0, 1, 2);
    return box;
  }

  QWidget* popoversAndAlerts() {
    auto* box = new QGroupBox(QStringLiteral("Popovers and alerts"));
    auto* row = new QHBoxLayout(box);
    struct Kind {
      const char* name;
      const char* title;
      HLVPopOver::PopOverType type;
    };
    const Kind kinds[] = {
        {"profilePopoverButton", "Profile", HLVPopOver::PopOverType::logout},
        {"filterPopoverButton", "Filter", HLVPopOver::PopOverType::list},
        {"reminderPopoverButton", "Remind me", HLVPopOver::PopOverType::upgradeList},
    };
    for (const auto& k : kinds) {
      auto* b = named(new QPushButton(QString::fromLatin1(k.title)), k.name);
      // Type and name are copied for the click handler: k refers to an array local to this method,
      // which is gone by the time a button is clicked.
      const auto type = k.type;
      const QString name = QString::fromLatin1(k.name);
      connect(b, &QPushButton::clicked, this,
              [this, b, type, name] { openPopover(b, type, name); });
      row->addWidget(b);
    }
    auto* alert = named(new QPushButton(QStringLiteral("Alert")), "alertButton");
    // The watcher starts only after showAlert() returns, so this relies on the call returning
    // while the alert is still open; a blocking call would leave nothing to find.
    connect(alert, &QPushButton::clicked, this, [this] {
      HLVSuiteAlerts::showAlert("Cannot reach <i>Studio</i>", "The computer is offline.");
      watchForAlert();
    });
    auto* sheet = named(new QPushButton(QStringLiteral("Sheet")), "sheetButton");
    connect(sheet, &QPushButton::clicked, this, [this] {
      // The answer arrives through the callback, possibly long after this handler has returned,
      // and is printed as the number the callback receives.
      HLVSuiteAlerts::showAlertAsSheet(
          this, "Delete the group \"Lab\"?", "Its computers stay in your account.", 2,
          {"Delete", "Cancel"},
          [](int response) { report(QStringLiteral("sheet-response %1").arg(response)); });
      watchForAlert();
    });
    row->addWidget(alert);
    row->addWidget(sheet);
    return box;
  }

  void openPopover(QWidget* button, HLVPopOver::PopOverType type, const QString& name) {
    // Retires the popover that is still open before popover_ is overwritten, since the pointer to
    // the old one is lost after that.
    closePopover();
    // Finds the controller by its identifier among the storyboards main() declared. If none comes
    // back, the click ends here with no output line.
    auto controller = HLVStoryboards::popOverSB().instantiate<HLVPopOverViewController>(
        HLVPopOverViewController::kIdentifier);
    if (!controller)
      return;
    // Type and delegate are set before the popover is shown, so the first choice already reaches
    // actionSelected() or computerlistSelectionChanged().
    controller->setTypeOfPopover(type);
    controller->setPopDelegate(this);
    popover_ = new HLVPopover(this);
    // release() gives up this method's ownership of the controller, so from here on it is reached
    // through the popover.
    popover_->setContentViewController(controller.release());
    popover_->showRelativeTo(button);
    // Waits for the next turn of the event loop, so that the popover is shown and placed before it
    // is measured. With the popover as context, the call is dropped if the popover is deleted
    // first.
    QTimer::singleShot(0, popover_, [p = popover_, name] {
      if (!p)
        return;
      HLVPopOverViewController* c = p->contentViewController();
      QWidget* vp = c->popoverTable()->viewport();
      // Fields after the name: the table viewport's x, y, width and height, the row count and the
      // height of row 0. If rows share that height, a viewport at y 200 with rows of 30 has the
      // middle of its third row at 200 + 2 * 30 + 15 = 275.
      report(QStringLiteral("popover %1 %2 %3 %4")
                 .arg(name, screenRect(vp))
                 .arg(c->numberOfRows())
                 .arg(c->heightOfRow(0)));
    });
  }

  // The buttons of the alert or sheet just asked for, once it is on the screen.
  void watchForAlert() {
    // Looks every 50 ms until a message box is visible. There is no time limit: if none appears,
    // the timer runs until the gallery, its parent, is destroyed.
    auto* timer = new QTimer(this);
    timer->setInterval(50);
    connect(timer, &QTimer::timeout, this, [timer] {
      // A message box with a parent is still a window of its own, so sheets turn up in this list
      // as well as alerts.
      for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box || !box->isVisible())
          continue;
        const auto buttons = box->findChildren<QPushButton*>();
        for (QPushButton* b : buttons) {
          // "alertButton" is 11 characters long, so mid(11) leaves what follows it: "alertButton1"
          // is reported as "1". The gallery's own button of that name is not a child of the box
          // and is not matched.
          if (b->objectName().startsWith(QLatin1String("alertButton")))
            report(
                QStringLiteral("alert-button %1 %2").arg(b->objectName().mid(11), screenRect(b)));
        }
        // Printed after the button lines, so a reader that sees it already has their positions.
        // Having a parent is what tells a sheet from a modal alert.
        report(QStringLiteral("alert-visible %1 %2")
                   .arg(box->parentWidget() ? "sheet" : "modal")
                   .arg(static_cast<qulonglong>(box->winId())));
        // The timer is deleted later because its own signal is being handled. Returning here means
        // just the first visible box is reported.
        timer->deleteLater();
        return;
      }
    });
    timer->start();
  }

  // Clears itself when the popover is destroyed, whoever destroys it, so closePopover() can test
  // it.
  QPointer<HLVPopover> popover_;
};

// Each colour is set for the active, inactive and disabled groups alike, so the palette itself
// does not dim disabled text. Roles not named here keep their default colours.
QPalette darkPalette() {
  QPalette p;
  p.setColor(QPalette::Window, QColor(40, 40, 42));
  p.setColor(QPalette::WindowText, QColor(235, 235, 235));
  p.setColor(QPalette::Base, QColor(30, 30, 32));
  p.setColor(QPalette::AlternateBase, QColor(45, 45, 48));
  p.setColor(QPalette::Text, QColor(235, 235, 235));
  p.setColor(QPalette::Button, QColor(60, 60, 64));
  p.setColor(QPalette::ButtonText, QColor(235, 235, 235));
  p.setColor(QPalette::Highlight, QColor(10, 95, 200));
  p.setColor(QPalette::HighlightedText, Qt::white);
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("halvane-controls-gallery"));
  // The desktop's own style may differ between machines; the gallery looks the same on all.
  QApplication::setStyle(QStringLiteral("Fusion"));
  // Has to come before the gallery is built, because buttons(), fields() and views() copy colours
  // into the controls once, as they create them.
  if (QApplication::arguments().contains(QStringLiteral("--dark")))
    QApplication::setPalette(darkPalette());
  // The result is not needed: the call makes sure the shared queue is first used here at the
  // latest, on the main thread and with the application object in place.
  platform::dispatch::MainQueue::shared();
  // The shell and the storyboards are set up before any control exists; openPopover() depends on
  // the declarations.
  HLVShellServices::setShared(std::make_shared<GalleryShell>());
  HLVStoryboards::declareAll();

  Gallery gallery;
  gallery.move(0, 0);
  gallery.show();
  // Positions are final once the window is on the screen and laid out.
  QTimer::singleShot(300, &gallery, [&gallery] { gallery.reportLayout(); });
  const int rc = app.exec();
  // Lets go of the shared shell while the application object is still alive, instead of leaving it
  // to static destruction after main().
  HLVShellServices::setShared(nullptr);
  return rc;
}
