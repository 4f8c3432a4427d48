#pragma once
// An image view that takes the pointer's enter and leave events over its area and does
// nothing with them, so that they do not change the look of the views around it.
#include <QLabel>

#include "platform/ui/Storyboards.h"

namespace viewer {

class HLVImageView : public QLabel, public platform::ui::NibAwakable {
  Q_OBJECT

 public:
  explicit HLVImageView(QWidget* parent = nullptr);
  // Called by the building code once the properties of the layout are set.
  void awakeFromNib() override;

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
};

}  // namespace viewer
