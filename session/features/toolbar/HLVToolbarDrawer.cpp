/*
 * Builds a tool window of tagged buttons and keeps it beside the session window while it is open.
 * A press on a button goes through one shared handler, and the pointer entering or leaving swaps
 * the button's picture by name. The drawer watches its window's events and, only in the Open
 * state, moves, hides or shows itself along with it. The document's frame is saved once the layout
 * is built, and hiding or showing the monitor section later works from that saved frame.
 */
#include "session/features/toolbar/HLVToolbarDrawer.h"

#include <QEnterEvent>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QSplitter>
#include <QVBoxLayout>

#include "platform/notify/DistributedCenter.h"
#include "platform/ui/Outlets.h"
#include "session/engine/state/HLVSessionReports.h"
#include "session/engine/util/HLVLogger.h"
#include "session/features/panels/HLVSessionViews.h"
#include "session/features/toolbar/HLVSessionImages.h"

namespace session {

namespace {
// The drawer's pictures by tag: each plain image and its hover image.
struct HoverPair {
  int tag;
  const char* plain;
  const char* hover;
};
// Row order matters: plainImage() takes the first row of a tag, so 604 starts as "monitor1" and
// 607 as "blank-host-screen". More than one row per tag is useful only for tags in
// matchesOnName(), because for the others hoverImage() stops at the first row.
constexpr HoverPair kHoverPairs[] = {
    {601, "filetransfer-icon", "filetransfer-icon-hover"},
    {602, "chat", "chat--hover"},
    {603, "sticknote", "sticknote-hover"},
    {604, "monitor1", "monitor1-hover"},
    {604, "monitor2", "monitor2-hover"},
    {604, "monitor3", "monitor3-hover"},
    {604, "monitor4", "monitor4-hover"},
    {604, "monitor5", "monitor5-hover"},
    {604, "arrow-monitor1", "arrow-monitor1-hover"},
    {604, "arrow-monitor2", "arrow-monitor2-hover"},
    {604, "arrow-monitor3", "arrow-monitor3-hover"},
    {604, "arrow-monitor4", "arrow-monitor4-hover"},
    {604, "arrow-monitor5", "arrow-monitor5-hover"},
    {605, "Extended", "Extended-hover"},
    {606, "lock", "lock-hover"},
    {607, "blank-host-screen", "blank-host-screen-hover"},
    {607, "blankhostscreen-select", "blankhostscreen-select-hover"},
    {608, "restart", "restart-hover"},
    {609, "endsessionNew", "endsessionNew-hover"},
    {610, "systeminfo", "systeminfo-hover"},
    {611, "whiteboard-icon", "whiteboard-icon-hover"},
};

// Tags whose picture also tells a state the session sets: only their own names change.
bool matchesOnName(int tag) {
  return tag == 604 || tag == 607 || tag == 610;
}

// Both presses and hover pictures are gated by this range, so a new button tagged outside it would
// get neither until the bounds are moved.
bool isDrawerTag(int tag) {
  return tag >= HLVToolbarDrawer::kFirstTag && tag <= HLVToolbarDrawer::kLastTag;
}
}  // namespace

CustomButton::CustomButton(int tag, const char* outlet, const char* title, QWidget* parent)
    : QToolButton(parent), tag_(tag) {
  platform::ui::named(this, outlet, title);
  setText(QString::fromUtf8(title));
  setProperty("tag", tag);
  setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Tags with no row, such as the toggle's 0, get an empty name and so start without a picture.
  if (const std::string plain = plainImage(tag); !plain.empty())
    setImage(plain);
}

std::string CustomButton::image() const {
  return buttonImage(*this);
}

void CustomButton::setImage(const std::string& image) {
  setButtonImage(*this, image);
}

std::string CustomButton::plainImage(int tag) {
  for (const auto& p : kHoverPairs) {
    if (p.tag == tag)
      return p.plain;
  }
  return {};
}

// For 604, entering with "monitor3" gives "monitor3-hover" and leaving gives "monitor3" again. A
// name found in no row of the tag comes back unchanged, as does a hover name on a second enter, so
// repeated events do no harm.
std::string CustomButton::hoverImage(int tag, const std::string& current, bool entering) {
  if (!isDrawerTag(tag))
    return current;
  for (const auto& p : kHoverPairs) {
    if (p.tag != tag)
      continue;
    // One-picture tags ignore the current name: whatever was showing is replaced by the tag's
    // plain or hover image.
    if (!matchesOnName(tag))
      return entering ? p.hover : p.plain;
    if (current == (entering ? p.plain : p.hover))
      return entering ? p.hover : p.plain;
  }
  return current;
}

void CustomButton::press() {
  // The title is read once, before the handler runs, because pressing the toggle can change the
  // button's text through open() or close().
  const QString title = text();
  // This comes before the handler check, so the "here" link works with no handler set.
  if (title == QStringLiteral("here")) {
    HLVLogger::instanceViewer().logString("updateVersion");
    auto& center = platform::notify::DistributedCenter::shared();
    center.post(names::kUpdateVersion);
    center.flush();
  }
  if (!handler_)
    return;
  if (isDrawerTag(tag_) && isEnabled())
    handler_(this);
  // The toggle is recognised by title because its tag, 0, lies outside the drawer range. That also
  // keeps the two handler calls exclusive: a drawer-tagged button with one of these titles would
  // run the handler twice.
  if (title == QStringLiteral("Show Tool Bar") || title == QStringLiteral("Hide Tool Bar"))
    handler_(this);
}

void CustomButton::mouseEntered() {
  if (isEnabled())
    setImage(hoverImage(tag_, image(), true));
}

void CustomButton::mouseExited() {
  if (isEnabled())
    setImage(hoverImage(tag_, image(), false));
}

// The action happens when the left button goes down, not on release. The base class never sees the
// event, so it neither draws a pressed look nor emits clicked(); other mouse buttons keep their
// usual handling.
void CustomButton::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    event->accept();
    press();
    return;
  }
  QToolButton::mousePressEvent(event);
}

// The press was taken whole: the button's own release handling would show a pressed look.
void CustomButton::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    event->accept();
    return;
  }
  QToolButton::mouseReleaseEvent(event);
}

// Space, Return and Enter act like a left press. Keeping Space from the base class also means its
// key release finds no pressed button and triggers no click.
void CustomButton::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return ||
      event->key() == Qt::Key_Enter) {
    event->accept();
    press();
    return;
  }
  QToolButton::keyPressEvent(event);
}

void CustomButton::enterEvent(QEnterEvent* event) {
  QToolButton::enterEvent(event);
  mouseEntered();
}

void CustomButton::leaveEvent(QEvent* event) {
  QToolButton::leaveEvent(event);
  mouseExited();
}

void CustomButton::paintEvent(QPaintEvent* event) {
  // The base class paints first and the special looks are then filled over it, so ordinary buttons
  // leave with the standard drawing intact.
  QToolButton::paintEvent(event);
  const QString title = text();
  const bool hide = title == QStringLiteral("Hide Toolbar");
  const bool show = title == QStringLiteral("Show Toolbar");
  if (!hide && !show && tag_ != 666)
    return;
  QPainter painter(this);
  const QRect area = event->rect();
  QLinearGradient gradient(area.bottomLeft(), area.topLeft());
  // Tag 666 is a flat fill only while its title is neither of the two above; with one of them it
  // takes the gradient, icon and text instead.
  if (tag_ == 666 && !hide && !show) {
    painter.fillRect(area, QColor(7, 46, 66));
    return;
  }
  // The gradient runs from bottom to top, so position 0 is the bottom colour and position 1 the
  // top.
  gradient.setColorAt(0, hide ? QColor(96, 96, 96) : QColor(236, 238, 238));
  gradient.setColorAt(1, hide ? QColor(50, 50, 50) : QColor(206, 206, 206));
  painter.fillRect(area, gradient);
  const QIcon icon = sessionImage(hide ? "hidetoolbar" : "showtoolbar");
  // Half of the 16-pixel icon lies above the centre line, hence the 8.
  icon.paint(&painter, QRect(area.left() + 4, area.center().y() - 8, 16, 16));
  QFont font = painter.font();
  font.setPointSize(15);
  painter.setFont(font);
  painter.setPen(Qt::white);
  painter.drawText(area, Qt::AlignCenter, title);
}

HLVToolbarDrawer::HLVToolbarDrawer(QWidget* window)
    : QWidget(window, Qt::Tool | Qt::WindowStaysOnTopHint), window_(window) {
  platform::ui::named(this, "drawer", QStringLiteral("The session's toolbar"));
  setWindowTitle(QStringLiteral("Toolbar"));

  // The drawer is painted in the session's blue: its background, the buttons' panel and
  // each of its sections. The sections are split without a visible divider.
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* background = new GradientView(this);
  platform::ui::named(background, "drawerBackground");
  outer->addWidget(background);
  auto* inner = new QVBoxLayout(background);
  inner->setContentsMargins(0, 0, 0, 0);
  scrollView_ = new QScrollArea(background);
  platform::ui::named(scrollView_, "scrollView", QStringLiteral("The toolbar's buttons"));
  // The scroll area must not resize the document, because showMonitorSection() sets its frame by
  // hand.
  scrollView_->setWidgetResizable(false);
  scrollView_->viewport()->setAutoFillBackground(false);
  inner->addWidget(scrollView_);

  // Created without a parent: setWidget() below hands it to the scroll area, which then owns it.
  auto* document = new HLVMainPanelColorView;
  platform::ui::named(document, "documentView");
  auto* documentLayout = new QVBoxLayout(document);
  documentLayout->setContentsMargins(0, 0, 0, 0);
  views_ = new HLVSplitCustomView(Qt::Vertical, document);
  platform::ui::named(views_, "views");
  views_->setChildrenCollapsible(false);
  documentLayout->addWidget(views_);

  auto section = [this](const char* name) {
    auto* w = new HLVMainPanelColorViewOne(views_);
    platform::ui::named(w, name);
    auto* layout = new QVBoxLayout(w);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(2);
    views_->addWidget(w);
    return w;
  };
  QWidget* top = section("topView");
  centerview_ = section("centerview");
  bottomView_ = section("bottomView");

  struct Spec {
    QWidget* section;
    int tag;
    const char* outlet;
    const char* title;
  };
  // Rows are added in this order, which is the order of the buttons from top to bottom within each
  // section.
  const Spec specs[] = {
      {top, 609, "endSessionToolBtn", "End Session"},
      {top, 608, "restartToolBtn", "Restart"},
      {top, 606, "lockToolBtn", "Lock"},
      {top, 602, "chatToolBtn", "Chat"},
      {top, 603, "stickyToolBtn", "Leave Note"},
      {top, 601, "ftToolBtn", "File Transfer"},
      {centerview_, 604, "monitorBtn", "Monitors"},
      {centerview_, 605, "extendedToolBtn", "All Monitors"},
      {bottomView_, 607, "blankScreenBtn", "Blank Screen"},
      {bottomView_, 610, "healthDataBtn", "System Info"},
      {bottomView_, 611, "whiteboardToolBtn", "Whiteboard"},
  };
  for (const auto& s : specs) {
    auto* b = new CustomButton(s.tag, s.outlet, s.title, s.section);
    s.section->layout()->addWidget(b);
    buttons_[s.tag] = b;
  }
  // Tag 610 must stay in the table: operator[] would insert a null pointer for a missing tag and
  // this call would crash. Left presses and the Space key bypass the base class, so they do not
  // flip the check mark themselves.
  buttons_[610]->setCheckable(true);
  // The toggle is kept out of buttons_, so button(0) returns null and setPressHandler() has to set
  // its handler separately.
  toggle_ = new CustomButton(kToggleTag, "toggleBtn", "Hide Tool Bar", bottomView_);
  bottomView_->layout()->addWidget(toggle_);

  document->adjustSize();
  scrollView_->setWidget(document);
  // The splitter makes a handle for each section as it is added, so they can be disabled only
  // after all three exist.
  for (int i = 0; i < views_->count(); ++i) {
    if (QSplitterHandle* handle = views_->handle(i))
      handle->setEnabled(false);
  }
  // Saved after setWidget(), so the frame is the document's place inside the scroll area with all
  // sections shown.
  saveDrawerContentRect();
  const QSize size = document->sizeHint() + QSize(4, 4);
  setFixedWidth(size.width());
  if (window_)
    window_->installEventFilter(this);
}

void HLVToolbarDrawer::setPressHandler(const std::function<void(CustomButton*)>& handler) {
  for (auto& [tag, b] : buttons_)
    b->setPressHandler(handler);
  toggle_->setPressHandler(handler);
}

CustomButton* HLVToolbarDrawer::button(int tag) const {
  const auto it = buttons_.find(tag);
  return it == buttons_.end() ? nullptr : it->second;
}

QWidget* HLVToolbarDrawer::documentView() const {
  return scrollView_->widget();
}

// Only a closed drawer opens, so a repeated call does not report twice. While the state is
// Opening, the event filter leaves the drawer alone. The state and the toggle's title are both
// final before the handler is told, so the handler may query the drawer or close it again.
void HLVToolbarDrawer::open() {
  if (state_ != State::Closed)
    return;
  state_ = State::Opening;
  followWindow();
  // Shown with its window: an open drawer of a window not yet on screen waits for it.
  if (window_ && window_->isVisible())
    show();
  state_ = State::Open;
  toggle_->setText(QStringLiteral("Hide Tool Bar"));
  if (stateHandler_)
    stateHandler_(true);
}

// Mirrors open(): anything but an open drawer is left as it is and the handler is not called.
void HLVToolbarDrawer::close() {
  if (state_ != State::Open)
    return;
  state_ = State::Closing;
  hide();
  state_ = State::Closed;
  toggle_->setText(QStringLiteral("Show Tool Bar"));
  if (stateHandler_)
    stateHandler_(false);
}

QSize HLVToolbarDrawer::drawerWillResizeContents(QSize /*wanted*/) const {
  return size();
}

void HLVToolbarDrawer::followWindow() {
  if (!window_)
    return;
  // Both rectangles are in screen coordinates only for a top-level window. QRect::right() is the
  // last column inside, so a frame at x 100 and 800 wide has right() 899 and the drawer starts at
  // 900. Top and height come from the client area, which leaves out the title bar.
  const QRect frame = window_->frameGeometry();
  const QRect client = window_->geometry();
  setGeometry(frame.right() + 1, client.top(), width(), std::max(client.height(), 1));
}

bool HLVToolbarDrawer::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_) {
    switch (event->type()) {
      case QEvent::Move:
      case QEvent::Resize:
        if (state_ == State::Open)
          followWindow();
        break;
      // Calls hide(), not close(): the state stays Open and no handler runs, so the Show case
      // below can bring the drawer back.
      case QEvent::Hide:
        if (state_ == State::Open)
          hide();
        break;
      case QEvent::Show:
        if (state_ == State::Open) {
          followWindow();
          show();
        }
        break;
      default:
        break;
    }
  }
  // The window's events are only observed; passing them to the base class lets the window still
  // handle them.
  return QWidget::eventFilter(watched, event);
}

// Call this only while the monitor section is shown. Saving the reduced frame would make it the
// one that showMonitorSection(true) restores.
void HLVToolbarDrawer::saveDrawerContentRect() {
  if (QWidget* document = documentView())
    drawerContentRect_ = document->geometry();
}

// One remote monitor: the monitor section goes and the document view loses its height;
// more: the document view gets its saved frame back and the section returns as it was.
void HLVToolbarDrawer::showMonitorSection(bool shown) {
  QWidget* document = documentView();
  if (!shown) {
    // Positions are recorded while the section is still shown, so that a repeat does not
    // replace them with those of the reduced layout.
    if (!isViewHidden_) {
      dividerPosition_ = bottomView_->y();
      centerDeviderPosition_ = centerview_->y();
    }
    // Read before hiding, since the new layout may change the section's geometry.
    const int sectionHeight = centerview_->height();
    centerview_->hide();
    relayout();
    if (document) {
      // The height is taken off the saved frame, not the current one, so reductions do not add up.
      // A saved height of 400 and a section of 90 give 310; the lower bound of 0 covers a section
      // taller than the saved frame.
      document->setGeometry(QRect(drawerContentRect_.topLeft(),
                                  QSize(drawerContentRect_.width(),
                                        std::max(0, drawerContentRect_.height() - sectionHeight))));
    }
    isViewHidden_ = true;
    return;
  }
  if (isViewHidden_) {
    centerview_->show();
    relayout();
  }
  // Done even if the section was already visible, so a repeated call still puts the saved frame
  // back.
  if (document)
    document->setGeometry(drawerContentRect_);
  isViewHidden_ = false;
}

// The split view and the document's layout take a section's change now, not when the event
// loop next runs: the document's frame is set right after and must not be held to the old
// minimum.
void HLVToolbarDrawer::relayout() {
  // The splitter goes first, so that the document's layout, activated next, works with the
  // splitter's new size limits.
  views_->refresh();
  if (QWidget* document = documentView()) {
    if (QLayout* layout = document->layout())
      layout->activate();
  }
}

}  // namespace session
