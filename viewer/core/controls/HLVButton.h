#pragma once
// The main program's buttons. HLVButton draws itself flat: an optional rounded background
// (the "layer"), its image and its title in the title's own colour, font and alignment.
// The tag chooses the title font and what happens while the pointer is over the button;
// a disabled button is dimmed and has no hover effect and no hand cursor. A default button
// is drawn by the desktop's style instead.
#include <QColor>
#include <QFont>
#include <QIcon>
#include <QMarginsF>
#include <QPointer>
#include <QPushButton>

#include <optional>

#include "platform/ui/Storyboards.h"

namespace viewer {

class HLVButton : public QPushButton, public platform::ui::NibAwakable {
  Q_OBJECT

 public:
  explicit HLVButton(QWidget* parent = nullptr);
  ~HLVButton() override;

  int tag() const;
  void setTag(int tag);

  double horizontalPadding() const { return horizontalPadding_; }
  void setHorizontalPadding(double padding) { horizontalPadding_ = padding; }
  double verticalPadding() const { return verticalPadding_; }
  void setVerticalPadding(double padding) { verticalPadding_ = padding; }
  // Top and bottom take the horizontal padding, left and right the vertical one, both
  // outwards; layouts that align buttons read it.
  QMarginsF alignmentRectInsets() const;

  std::optional<QColor> titleColor() const { return titleColor_; }
  // Every assignment rebuilds the title: colour (white when none), alignment, font.
  void setTitleColor(std::optional<QColor> color);

  // The title as drawn.
  struct TitleAttributes {
    QColor color;
    Qt::Alignment alignment = Qt::AlignCenter;
    QFont font;
  };
  const TitleAttributes& titleAttributes() const { return titleAttributes_; }

  // The title's font by class and tag (the application font at 13, 17 or 18 points).
  QFont getFont() const;

  // An image of the program's own resources by name ("settings", "settings_hover").
  void setImageNamed(const QString& name);
  QString imageName() const { return imageName_; }

  // The background drawn behind image and title; none until set.
  void setLayerBackgroundColor(std::optional<QColor> color);
  std::optional<QColor> layerBackgroundColor() const { return layerBackground_; }
  void setLayerCornerRadius(double radius);
  double layerCornerRadius() const { return cornerRadius_; }

  // 1.0 enabled, 0.4 disabled.
  double alphaValue() const { return alpha_; }
  // Whether the pointer shows the pointing hand over the button now.
  bool hasHandCursor() const { return handCursor_; }

  void awakeFromNib() override;
  QSize sizeHint() const override;

  // Pointer entry and exit (also reached from the widget's enter and leave events).
  virtual void mouseEntered();
  virtual void mouseExited();

  static QColor kRed601Hover() { return QColor(162, 55, 55); }
  static QColor kRed601() { return QColor(204, 74, 74); }

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void changeEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

  // Hooks of the drawing, in order; subclasses add their own decorations.
  virtual void drawBackground(QPainter& painter);
  virtual void drawDecorations(QPainter& painter) { (void)painter; }
  virtual void drawContents(QPainter& painter);

  void resetCursorRects();
  void discardCursorRects();
  void makeTitleColorChanges(const QColor& color);
  void makeButtonChanges(bool onMouseEntry);

 private:
  void rebuildTitle();

  double horizontalPadding_ = 0;
  double verticalPadding_ = 0;
  std::optional<QColor> titleColor_;
  TitleAttributes titleAttributes_;
  QString imageName_;
  std::optional<QColor> layerBackground_;
  double cornerRadius_ = 0;
  double alpha_ = 1.0;
  bool handCursor_ = false;
};

// The grey rounded secondary button.
class HLVSecondaryRoundedButton : public HLVButton {
  Q_OBJECT

 public:
  explicit HLVSecondaryRoundedButton(QWidget* parent = nullptr);
  static QColor kRestingGrey() { return QColor(220, 220, 220); }

  void awakeFromNib() override;
  void mouseEntered() override;
  void mouseExited() override;
};

// A button whose border, background and title colours come from its scene; its border is
// drawn in the light appearance and, for a few tags, in the dark one too.
class HLVBorderedButton : public HLVButton {
  Q_OBJECT

 public:
  explicit HLVBorderedButton(QWidget* parent = nullptr);

  int btnBorderWidth = 0;
  QColor btnBorderColor = Qt::transparent;
  QColor customBackgroundColor = Qt::transparent;
  QColor hoverBackgroundColor = Qt::transparent;
  QColor customTextColor;  // unset (invalid): the title keeps the base's white

  // Whether the button carries its border: a decoration over it, the lowest of its
  // decorations, taken off in the dark appearance (except for tags 303, 404, 851). There is
  // never more than one.
  bool hasBorderLayer() const { return border_ != nullptr; }
  QWidget* borderLayer() const { return border_.data(); }
  bool isBordered() const { return bordered_; }

  void awakeFromNib() override;
  void mouseEntered() override;
  void mouseExited() override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  bool keepsBorderInDark() const;
  // Puts the border on, or takes it off, for the appearance of the moment.
  void placeBorder();
  QPointer<QWidget> border_;
  bool bordered_ = true;
};

}  // namespace viewer
