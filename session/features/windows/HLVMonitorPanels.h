#pragma once
// The two small panels of monitor switching: the list of monitors that the drawer's
// monitor button pops up, and the hint overlay that tells about the switching keys before
// the first menu switch.
#include <QWidget>
#include <functional>
#include <string>

#include "session/features/panels/HLVSessionViews.h"

class QListWidget;

namespace session {

// The popover list: "Monitor1" to "Monitor<count>"; a click (or double click) on a row
// hands its title on and closes the list; a click beside the rows does nothing.
class HLVMonitorListViewController : public QWidget {
  Q_OBJECT
 public:
  HLVMonitorListViewController(int numberOfMonitorForPopup,
                               std::function<void(const std::string&)> popDelegate,
                               QWidget* parent = nullptr);
  static QSize contentSize(int monitors) { return QSize(100, monitors * 20 + 40); }
  // Above `anchor` (its top edge), as a popup.
  void showRelativeTo(QWidget* anchor);
  QListWidget* table() const { return table_; }
  std::string userNameSelected() const { return userNameSelected_; }
  // A click on row `row` (none when out of range).
  void clickRow(int row);

 private:
  QListWidget* table_;
  std::function<void(const std::string&)> popDelegate_;
  std::string userNameSelected_;
};

// The hint overlay: the blurred view over the session view, half its width and 140 high,
// centred across and its lower edge 70 above the middle, with rounded corners and a
// stronger blur and saturation than the blurred view's own; above the picture.
class HLVShortcutOverlay : public HLVBlurredView {
  Q_OBJECT
 public:
  static constexpr float kCornerRadius = 25;
  static constexpr float kBlurRadius = 40;
  static constexpr float kSaturationFactor = 3;
  explicit HLVShortcutOverlay(QWidget* view);
  // The overlay's place in a view of this size (Qt coordinates, y down).
  static QRect frameIn(QSize view);
};

}  // namespace session
