/*
 * Draws push buttons whose font, title colour, images and hover look are picked by an integer tag.
 * The tag and custom colours should be in place before awakeFromNib(), which applies the resting
 * look. Enter and leave events lead to mouseEntered() and mouseExited(), which change the stored
 * colours or image; the setters ask for a repaint, and paintEvent() draws background, decorations
 * and contents in that order. The secondary and bordered kinds have hover methods of their own,
 * and the bordered one also keeps a child widget for its border.
 */
#include "viewer/core/controls/HLVButton.h"

#include <QApplication>
#include <QEnterEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionButton>
#include <QStylePainter>

#include <algorithm>

#include "platform/ui/Appearance.h"
#include "viewer/core/HLVShellServices.h"
#include "viewer/core/controls/HLVButtonExtensions.h"
#include "viewer/core/controls/HLVColors.h"

// The images live in this static library's resource; it registers once, on first use.
static void registerControlImages() {
  // The static's initialiser runs once however often images are set. The function sits outside the
  // namespace because Q_INIT_RESOURCE declares a global function and can't be used within one.
  static const bool registered = [] {
    Q_INIT_RESOURCE(HLVControlImages);
    return true;
  }();
  (void)registered;
}

namespace viewer {

namespace {

// True on the login and host list panes, where the button with tag 703 gets neither hover colour
// nor hand cursor. It is asked afresh at each use, since the visible pane changes while the button
// lives.
bool paneHidesLink() {
  const HLVController pane = HLVShellServices::shared()->currentVisibleController();
  return pane == HLVController::login || pane == HLVController::hostList;
}

}  // namespace

// ---- HLVButton --------------------------------------------------------------------------

HLVButton::HLVButton(QWidget* parent) : QPushButton(parent) {
  setFlat(true);
  // Gives sizeHint() a font to measure with before the first rebuildTitle().
  titleAttributes_.font = QApplication::font();
  titleAttributes_.font.setPointSizeF(13);
}

HLVButton::~HLVButton() = default;

int HLVButton::tag() const {
  // A button without the property reads as 0, which matches none of the tag cases here and so gets
  // the defaults.
  return property("tag").toInt();
}

void HLVButton::setTag(int tag) {
  // Stores the number and nothing more: a title already built keeps its font and alignment until
  // the next rebuildTitle().
  setProperty("tag", tag);
}

QMarginsF HLVButton::alignmentRectInsets() const {
  // QMarginsF(left, top, right, bottom)
  return QMarginsF(-verticalPadding_, -horizontalPadding_, -verticalPadding_, -horizontalPadding_);
}

void HLVButton::setTitleColor(std::optional<QColor> color) {
  titleColor_ = color;
  rebuildTitle();
}

void HLVButton::rebuildTitle() {
  TitleAttributes next;
  // No colour set means white.
  next.color = titleColor_.value_or(QColor(Qt::white));
  next.alignment = (tag() == 705 || tag() == 706) ? (Qt::AlignLeft | Qt::AlignVCenter)
                                                  : Qt::Alignment(Qt::AlignCenter);
  next.font = getFont();
  const bool changed = next.color != titleAttributes_.color ||
                       next.alignment != titleAttributes_.alignment ||
                       next.font != titleAttributes_.font;
  const bool resized = next.font != titleAttributes_.font;
  titleAttributes_ = next;
  // A paint may rebuild the title; asking for another paint only when something changed
  // keeps that from repeating for ever.
  if (changed)
    update();
  // The size wanted follows the title's font: the layout is told.
  if (resized)
    updateGeometry();
}

QFont HLVButton::getFont() const {
  const int t = tag();
  int size = 13;
  // inherits() compares class names as text, so the class needs no declaration here, but the
  // string must carry the namespace and follow any renaming. A rounded button with tag 112 gets 13
  // points, one with an unlisted tag 17.
  if (inherits("viewer::HLVRoundedButton")) {
    switch (t) {
      case 112:
      case 301:
      case 401:
      case 402:
      case 403:
      case 551:
      case 651:
      case 852:
        size = 13;
        break;
      default:
        size = 17;
    }
  } else if (qobject_cast<const HLVSecondaryRoundedButton*>(this)) {
    size = t == 777 ? 17 : 13;
  } else {
    size = t == 111 ? 18 : 13;
  }
  QFont font = QApplication::font();
  font.setPointSizeF(size);
  return font;
}

void HLVButton::setImageNamed(const QString& name) {
  registerControlImages();
  imageName_ = name;
  setIcon(QIcon(QStringLiteral(":/hlv/images/%1.png").arg(name)));
  update();
}

void HLVButton::setLayerBackgroundColor(std::optional<QColor> color) {
  if (layerBackground_ == color)
    return;
  layerBackground_ = color;
  update();
}

void HLVButton::setLayerCornerRadius(double radius) {
  // HLVBorderedButton::paintEvent() calls this on each paint; without the early return each paint
  // would ask for another.
  if (cornerRadius_ == radius)
    return;
  cornerRadius_ = radius;
  update();
}

void HLVButton::awakeFromNib() {
  if (isEnabled())
    resetCursorRects();
  // Tag 111 keeps a title colour given beforehand; the others start from the tab colour, which
  // makeTitleColorChanges() ignores for tags it doesn't list.
  if (tag() == 111)
    makeTitleColorChanges(titleColor_.value_or(HLVColors::suiteTabTitleColor()));
  else
    makeTitleColorChanges(HLVColors::suiteTabTitleColor());
}

void HLVButton::makeTitleColorChanges(const QColor& color) {
  switch (tag()) {
    case 703:
    case 705:
    case 706:
      setTitleColor(color);
      break;
    case 111:
      // In the dark appearance tag 111 keeps the title colour it has, on hover too.
      if (!platform::ui::Appearance::isDark())
        setTitleColor(color);
      break;
    default:
      break;
  }
  // Square and without a pressed highlight: the button draws only what it is told to.
  setFlat(true);
}

// Applies the hover or resting look for the tag. A disabled button is left as it is, in both
// directions.
void HLVButton::makeButtonChanges(bool onMouseEntry) {
  if (!isEnabled())
    return;
  switch (tag()) {
    case 111:
      makeTitleColorChanges(onMouseEntry ? HLVColors::suiteTopViewStartColor()
                                         : HLVColors::labelButtonColor());
      break;
    case 222:
      setImageNamed(onMouseEntry ? "add_Computer_hover" : "add_Computer");
      break;
    case 501:
      setImageNamed(onMouseEntry ? "edit_group_hover" : "edit_group");
      break;
    case 601:
      setLayerBackgroundColor(onMouseEntry ? kRed601Hover() : kRed601());
      break;
    case 701:
      setImageNamed(onMouseEntry ? "settings_hover" : "settings");
      break;
    case 702:
      setImageNamed(onMouseEntry ? "help_hover" : "help");
      break;
    case 703:
      // On those panes the title stays unchanged; elsewhere 703 shares the colours of 705 and 706.
      if (paneHidesLink())
        break;
      [[fallthrough]];
    case 705:
    case 706:
      makeTitleColorChanges(onMouseEntry ? QColor(Qt::white) : HLVColors::suiteTabTitleColor());
      break;
    case 704:
      setImageNamed(onMouseEntry ? "dropdown_hover" : "dropdown");
      break;
    default:
      break;
  }
}

void HLVButton::mouseEntered() {
  makeButtonChanges(true);
}

void HLVButton::mouseExited() {
  makeButtonChanges(false);
}

void HLVButton::resetCursorRects() {
  // Drops a hand cursor left from another pane.
  if (tag() == 703 && paneHidesLink()) {
    discardCursorRects();
    return;
  }
  handCursor_ = true;
  setCursor(Qt::PointingHandCursor);
}

void HLVButton::discardCursorRects() {
  handCursor_ = false;
  unsetCursor();
}

void HLVButton::enterEvent(QEnterEvent* event) {
  QPushButton::enterEvent(event);
  // The pane may have changed since the last time (tag 703).
  if (isEnabled())
    resetCursorRects();
  mouseEntered();
}

void HLVButton::leaveEvent(QEvent* event) {
  QPushButton::leaveEvent(event);
  mouseExited();
}

void HLVButton::changeEvent(QEvent* event) {
  QPushButton::changeEvent(event);
  if (event->type() != QEvent::EnabledChange)
    return;
  if (isEnabled())
    resetCursorRects();
  else
    discardCursorRects();
  // paintEvent() uses this as the painter's opacity, so background, decorations and contents fade
  // together.
  alpha_ = isEnabled() ? 1.0 : 0.4;
  update();
}

QSize HLVButton::sizeHint() const {
  const QSize base = QPushButton::sizeHint();
  // A default button is drawn by the style and an empty title needs no room, so the style's own
  // size fits both.
  if (isDefault() || text().isEmpty())
    return base;
  // The title is drawn in its own font, larger than the widget's: room for all of it.
  const QFontMetrics metrics(titleAttributes_.font);
  // A title 60 wide asks for 76; with an icon 16 wide it asks for 76 + 16 + 8 = 100.
  int width = metrics.horizontalAdvance(text()) + 16;
  if (!icon().isNull())
    width += iconSize().width() + 8;
  return QSize(std::max(base.width(), width), std::max(base.height(), metrics.height() + 8));
}

void HLVButton::paintEvent(QPaintEvent*) {
  if (isDefault()) {
    // A pane's default button is the desktop's own push button, so that it reads as the
    // one Return presses, in the style's colours for either appearance.
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // The constructor made the button flat; the feature is cleared so that the style draws its
    // frame.
    option.features &= ~QStyleOptionButton::Flat;
    painter.drawControl(QStyle::CE_PushButton, option);
    return;
  }
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setOpacity(alpha_);
  drawBackground(painter);
  drawDecorations(painter);
  drawContents(painter);
}

void HLVButton::drawBackground(QPainter& painter) {
  // No colour means nothing is filled and the parent shows through.
  if (!layerBackground_)
    return;
  painter.save();
  painter.setPen(Qt::NoPen);
  painter.setBrush(*layerBackground_);
  painter.drawRoundedRect(QRectF(rect()), cornerRadius_, cornerRadius_);
  painter.restore();
}

void HLVButton::drawContents(QPainter& painter) {
  const QRect bounds = rect();
  const QString title = text();
  QRect textRect = bounds;
  if (!icon().isNull()) {
    const QSize size = iconSize();
    const QPixmap pixmap = icon().pixmap(size, isEnabled() ? QIcon::Normal : QIcon::Disabled);
    QRect iconRect(QPoint(0, 0), size);
    if (title.isEmpty()) {
      iconRect.moveCenter(bounds.center());
    } else {
      // With a 16 by 16 icon in a button 30 high, the icon's top left is (4, 6), its right edge is
      // 19 and the title starts at 23.
      iconRect.moveTopLeft(QPoint(bounds.left() + 4, bounds.center().y() - size.height() / 2));
      textRect.setLeft(iconRect.right() + 4);
    }
    painter.drawPixmap(iconRect, pixmap);
  }
  if (title.isEmpty())
    return;
  painter.save();
  painter.setFont(titleAttributes_.font);
  QColor colour = titleAttributes_.color;
  // An invalid colour falls back to the palette's button text.
  if (!colour.isValid())
    colour = palette().color(QPalette::ButtonText);
  painter.setPen(colour);
  // Drawn as plain text: a name that looks like markup or holds "&" is shown as written.
  const QString shown = painter.fontMetrics().elidedText(title, Qt::ElideRight, textRect.width());
  painter.drawText(textRect,
                   int(titleAttributes_.alignment | Qt::AlignVCenter) | Qt::TextSingleLine, shown);
  painter.restore();
}

// ---- HLVSecondaryRoundedButton ----------------------------------------------------------

HLVSecondaryRoundedButton::HLVSecondaryRoundedButton(QWidget* parent) : HLVButton(parent) {}

// The base runs first because it may set a title colour by tag, which the black below has to
// replace.
void HLVSecondaryRoundedButton::awakeFromNib() {
  HLVButton::awakeFromNib();
  setLayerCornerRadius(4);
  setLayerBackgroundColor(kRestingGrey());
  setTitleColor(QColor(Qt::black));
}

void HLVSecondaryRoundedButton::mouseEntered() {
  // A disabled button stays at its resting grey under the pointer.
  setLayerBackgroundColor(isEnabled() ? HLVColors::hlvSecondaryButtonHoverColor() : kRestingGrey());
}

void HLVSecondaryRoundedButton::mouseExited() {
  setLayerBackgroundColor(kRestingGrey());
}

// ---- HLVBorderedButton ------------------------------------------------------------------

HLVBorderedButton::HLVBorderedButton(QWidget* parent) : HLVButton(parent) {}

// These tags have a border in the dark appearance as well; placeBorder() takes it away from the
// rest.
bool HLVBorderedButton::keepsBorderInDark() const {
  const int t = tag();
  return t == 303 || t == 404 || t == 851;
}

void HLVBorderedButton::awakeFromNib() {
  HLVButton::awakeFromNib();
  // An unset text colour leaves the title in the base's white instead of invisible.
  setTitleColor(customTextColor.isValid() ? std::optional<QColor>(customTextColor) : std::nullopt);
  setLayerBackgroundColor(customBackgroundColor);
  placeBorder();
}

namespace {
// The border, drawn over the button in its owner's border colour and width.
class BorderLayer : public QWidget {
 public:
  // The owner is also the Qt parent, so the layer is deleted with it and the bare pointer needs no
  // clearing.
  explicit BorderLayer(HLVBorderedButton* owner) : QWidget(owner), owner_(owner) {
    setObjectName(QStringLiteral("borderLayer"));
    setAttribute(Qt::WA_NoSystemBackground);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    // Read at each paint, so a changed width or colour shows the next time the layer is drawn.
    const double w = owner_->btnBorderWidth;
    if (w <= 0)
      return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(owner_->btnBorderColor, w));
    painter.setBrush(Qt::NoBrush);
    // A pen is centred on its path, so the rectangle is moved in by half the width: at 2 the inset
    // is 1 and the stroke covers 0 to 2, all within the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(w / 2, w / 2, -w / 2, -w / 2), 4, 4);
  }

 private:
  HLVBorderedButton* owner_;
};
}  // namespace

// Brings the border in line with the current appearance. It is called for each paint, so it
// creates the layer only when there is none and otherwise just fits it to the button.
void HLVBorderedButton::placeBorder() {
  if (platform::ui::Appearance::isDark() && !keepsBorderInDark()) {
    // The border goes only while it is still the lowest decoration.
    const std::vector<QWidget*> layers = sublayers(this);
    if (!layers.empty() && layers.front() == border_.data())
      removeBorder(this);
    return;
  }
  if (border_ == nullptr) {
    border_ = new BorderLayer(this);
    addSublayer(this, border_);
    const std::vector<QWidget*> layers = sublayers(this);
    // Puts the border beneath decorations added earlier; the removal above looks for it in first
    // place.
    if (layers.front() != border_.data())
      border_->stackUnder(layers.front());
  }
  // No repaint asked for here: the border is drawn with the button whenever it is.
  border_->setGeometry(rect());
}

void HLVBorderedButton::paintEvent(QPaintEvent* event) {
  bordered_ = !platform::ui::Appearance::isDark();
  // Done on each paint so that a switch between light and dark is picked up without a separate
  // notice.
  placeBorder();
  setLayerCornerRadius(4);
  setTitleColor(customTextColor.isValid() ? std::optional<QColor>(customTextColor) : std::nullopt);
  // The background is the one hover left, so a repaint while the pointer is over the
  // button keeps its hover colour.
  HLVButton::paintEvent(event);
}

void HLVBorderedButton::resizeEvent(QResizeEvent* event) {
  HLVButton::resizeEvent(event);
  // Keeps an existing border at the button's size; creating one is left to placeBorder().
  if (border_ != nullptr)
    border_->setGeometry(rect());
}

void HLVBorderedButton::mouseEntered() {
  // In the dark appearance hovering leaves the background alone, and mouseExited() likewise.
  if (platform::ui::Appearance::isDark())
    return;
  setLayerBackgroundColor(isEnabled() ? hoverBackgroundColor : customBackgroundColor);
}

void HLVBorderedButton::mouseExited() {
  if (platform::ui::Appearance::isDark())
    return;
  // The resting colour goes by tag: 304 and 404 return to their custom background, 303 and 851 to
  // the general one, and others to the connect button's colour, whatever custom background they
  // were given.
  switch (tag()) {
    case 303:
    case 851:
      setLayerBackgroundColor(HLVColors::hlvBGColor());
      break;
    case 304:
    case 404:
      setLayerBackgroundColor(customBackgroundColor);
      break;
    default:
      setLayerBackgroundColor(HLVColors::suiteConnectButtonBGColor());
      break;
  }
}

}  // namespace viewer
