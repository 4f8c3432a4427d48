/*
 * Exercises the button helpers on real widgets, so a QApplication must exist before the tests run.
 * Title colours are judged by counting pixels in grabs, decorations by comparing lists of
 * pointers, and the tree cursor by sending events to the viewport and reading its shape back.
 */
#include "viewer/core/controls/HLVButtonExtensions.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStyleFactory>
#include <QTreeView>

namespace viewer {
namespace {

// Pixels of a colour in a grab.
int count(const QImage& image, QColor colour) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      // The match is exact, so blended pixels at the edges of letters do not count. The wide
      // letters of the test title leave enough solid ones.
      if (image.pixelColor(x, y) == colour) {
        ++n;
      }
    }
  }
  return n;
}

TEST(HLVButtonCellTest, DisabledButtonKeepsItsTitleColour) {
  const QColor own(230, 20, 40);
  const auto make = [&](QStyle* style) {
    auto button = std::make_unique<QPushButton>(QStringLiteral("MMMM WWWW"));
    if (style != nullptr) {
      button->setStyle(style);
    }
    QPalette palette = button->palette();
    // Each state gets a known colour, so the grab tells which palette group the title was drawn
    // from.
    palette.setColor(QPalette::Active, QPalette::ButtonText, own);
    palette.setColor(QPalette::Inactive, QPalette::ButtonText, own);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(128, 128, 128));
    button->setPalette(palette);
    button->resize(160, 40);
    button->setEnabled(false);
    return button;
  };
  auto plain = make(nullptr);
  EXPECT_EQ(count(plain->grab().toImage(), own), 0) << "the desktop dims a disabled title";

  // A widget does not own the style set on it. The cell is declared before the button so that it
  // outlives it.
  HLVButtonCell cell(QStyleFactory::create(QStringLiteral("Fusion")));
  auto kept = make(&cell);
  EXPECT_GT(count(kept->grab().toImage(), own), 10);
  kept->setEnabled(true);
  EXPECT_GT(count(kept->grab().toImage(), own), 10);
}

TEST(RemoveBorderTest, TakesOffOnlyTheFirstDecoration) {
  for (int decorations : {0, 1, 3}) {
    QWidget button;
    std::vector<QWidget*> added;
    for (int i = 0; i < decorations; ++i) {
      auto* layer = new QWidget;
      layer->setObjectName(QStringLiteral("layer%1").arg(i));
      addSublayer(&button, layer);
      added.push_back(layer);
    }
    auto* plainChild = new QWidget(&button);  // not a decoration: never touched
    removeBorder(&button);
    const std::vector<QWidget*> left = sublayers(&button);
    if (decorations == 0) {
      EXPECT_TRUE(left.empty());
    } else {
      // With three decorations, the second and third must remain in that order. The first entry of
      // `added` points to a deleted widget by now and is left out of the comparison.
      EXPECT_EQ(left, std::vector<QWidget*>(added.begin() + 1, added.end())) << decorations;
    }
    EXPECT_EQ(plainChild->parent(), &button);
  }
  // Passes if the call simply returns.
  removeBorder(nullptr);
}

// Row 0 has a child and therefore an arrow, row 1 has none. The model is declared before the tree,
// so the tree is destroyed first.
class DisclosureCursorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto* group = new QStandardItem(QStringLiteral("Group"));
    group->appendRow(new QStandardItem(QStringLiteral("host in group")));
    model.appendRow(group);
    model.appendRow(new QStandardItem(QStringLiteral("lone host")));
    tree.setModel(&model);
    tree.resize(300, 200);
    tree.show();
    HLVDisclosureCursor::install(&tree);
  }
  Qt::CursorShape shapeAfterMoveTo(QPoint p) {
    QWidget* vp = tree.viewport();
    QMouseEvent e(QEvent::MouseMove, p, vp->mapToGlobal(p), Qt::NoButton, Qt::NoButton,
                  Qt::NoModifier);
    // sendEvent delivers at once, through the event filter, so the cursor can be read on the next
    // line without a real pointer.
    QApplication::sendEvent(vp, &e);
    return vp->cursor().shape();
  }
  QPoint arrowOf(int row) const {
    const QRect item = tree.visualRect(model.index(row, 0));
    // Half an indentation left of the item is the middle of the arrow area: an item at 20 with an
    // indentation of 20 gives x 10.
    return QPoint(item.left() - tree.indentation() / 2, item.center().y());
  }

  QStandardItemModel model;
  QTreeView tree;
};

TEST_F(DisclosureCursorTest, HandOverTheExpandArrowOnly) {
  EXPECT_EQ(shapeAfterMoveTo(arrowOf(0)), Qt::PointingHandCursor);
  const QRect groupText = tree.visualRect(model.index(0, 0));
  EXPECT_EQ(shapeAfterMoveTo(groupText.center()), Qt::ArrowCursor) << "the row's text";
  // Going back to the arrow shows that the hand returns after it was taken off, before the rows
  // without an arrow are tried.
  EXPECT_EQ(shapeAfterMoveTo(arrowOf(0)), Qt::PointingHandCursor);
  EXPECT_EQ(shapeAfterMoveTo(arrowOf(1)), Qt::ArrowCursor) << "a row without children";
  EXPECT_EQ(shapeAfterMoveTo(QPoint(5, 190)), Qt::ArrowCursor) << "below the rows";

  tree.expandAll();
  EXPECT_EQ(shapeAfterMoveTo(arrowOf(0)), Qt::PointingHandCursor) << "to collapse it again";
  // The pointer was last over the arrow, so only the leave event can bring the normal cursor back.
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(tree.viewport(), &leave);
  EXPECT_EQ(tree.viewport()->cursor().shape(), Qt::ArrowCursor);
}

}  // namespace
}  // namespace viewer
