/*
 * Implements small session widgets whose behaviour hangs on a tag or on the checked state. The
 * link label turns its tag into addresses, opens them on a left release and then queues the
 * closing of its window. The tool buttons work at paint time: one draws a frame over itself while
 * checked, the other compares its picture with the one its tag and state call for and swaps it
 * before painting.
 */
#include "session/features/toolbar/HLVSessionButtons.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <QPointer>
#include <cstdlib>

#include "config/HalvaneBuildSettings.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/system/Settings.h"
#include "platform/system/Workspace.h"
#include "session/features/toolbar/HLVSessionImages.h"

namespace session {

namespace {
std::string downloadOrigin() {
  // An empty variable counts as unset, as for the other origins.
  if (const char* v = std::getenv("HALVANE_ORIGIN_DOWNLOAD"); v && *v)
    return v;
  return halvane::build::kOriginDownload;
}
}  // namespace

CustomCursorButton::CustomCursorButton(const QString& title, QWidget* parent)
    : QPushButton(title, parent) {}

ClickableURLTextField::ClickableURLTextField(int tag, QWidget* parent) : QLabel(parent), tag_(tag) {
  setProperty("tag", tag);
  // The label must not handle selection or links itself; the mouse handlers below do the work of
  // the click.
  setTextInteractionFlags(Qt::NoTextInteraction);
  setCursor(Qt::PointingHandCursor);
}

void ClickableURLTextField::setStringValue(const QString& text) {
  // Plain text: what is shown never becomes markup or a link of its own.
  attString_ = text;
  setTextFormat(Qt::PlainText);
  setText(text);
  setAccessibleDescription(text);
}

std::vector<std::string> ClickableURLTextField::pagesForTag(int tag) {
  switch (tag) {
    case 100:
      return {downloadOrigin() + "/downloads/hlv/HalvaneHost.pkg",
              downloadOrigin() + "/downloads/hlv/HalvaneViewer.pkg"};
    case 101:
      return {platform::Settings::originNewJsp() + "/hlvnew/signup"};
    default:
      return {};
  }
}

void ClickableURLTextField::mouseUp() {
  const auto pages = pagesForTag(tag_);
  if (pages.empty())
    return;
  for (const auto& page : pages)
    (void)platform::system::Workspace::shared().openURL(page);
  // The prompt ends after the click has been handled, whether or not a page opened.
  QPointer<QWidget> sheet = parentWidget() ? parentWidget()->window() : window();
  // The window may be destroyed before the queued block runs. QPointer then reads as null, and the
  // block captures nothing of the label itself.
  platform::dispatch::MainQueue::shared().async([sheet] {
    if (sheet)
      sheet->close();
  });
}

void ClickableURLTextField::mousePressEvent(QMouseEvent* event) {
  // Accepting the press keeps it from passing to the parent and makes Qt deliver the matching
  // release to this label.
  event->accept();
}

void ClickableURLTextField::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton)
    mouseUp();
  // The closing is only queued by mouseUp, so the label still exists for the base handler.
  QLabel::mouseReleaseEvent(event);
}

HLVColorButtonCell::HLVColorButtonCell(QWidget* parent) : QToolButton(parent) {
  setCheckable(true);
}

void HLVColorButtonCell::paintEvent(QPaintEvent* event) {
  // The base paints first, so that the frame lies on top of the button.
  QToolButton::paintEvent(event);
  if (!isChecked())
    return;
  QPainter painter(this);
  painter.save();
  QPen pen(frameColor());
  pen.setWidth(2);
  painter.setPen(pen);
  // A 2-wide pen is centred on the outline, so the extra inset keeps the stroke inside the button:
  // 100 by 30 gives a rectangle at (1, 2) of 98 by 26.
  painter.drawRect(frameRect(rect()).adjusted(1, 1, -1, -1));
  painter.restore();
}

HLVCustomWHToolBarButton::HLVCustomWHToolBarButton(int tag, QWidget* parent)
    : QToolButton(parent), tag_(tag) {
  setProperty("tag", tag);
  setCheckable(true);
  // A new button is off and enabled, so it gets the plain picture; a tag without a pair starts
  // with an empty name.
  setButtonImage(*this, imageFor(tag, false, true, {}));
}

std::string HLVCustomWHToolBarButton::imageFor(int tag,
                                               bool on,
                                               bool enabled,
                                               const std::string& current) {
  struct Pair {
    const char* selected;
    const char* plain;
  };
  Pair pair;
  switch (tag) {
    case 0:
      pair = {"cursor-selected", "cursor"};
      break;
    case 1:
      pair = {"pen-selected", "pen"};
      break;
    case 2:
      pair = {"eraser-selected", "eraser"};
      break;
    case 3:
    case 4:
      pair = {"dropdown-selected", "dropdow-arrow"};
      break;
    default:
      // Handing back the current name makes paintEvent see no difference and leave the picture
      // alone.
      return current;
  }
  // A button that is checked but disabled shows the plain picture.
  return on && enabled ? pair.selected : pair.plain;
}

void HLVCustomWHToolBarButton::paintEvent(QPaintEvent* event) {
  // The state is read at each paint, so no separate handlers for toggling or enabling are needed;
  // an unchanged state sets nothing.
  const std::string wanted = imageFor(tag_, isChecked(), isEnabled(), buttonImage(*this));
  if (wanted != buttonImage(*this))
    setButtonImage(*this, wanted);
  QToolButton::paintEvent(event);
}

}  // namespace session
