#pragma once
// The whiteboard's tool buttons: each picks its picture by tag.
#include <QToolButton>
#include <string>

namespace session {

// A tool button of the whiteboard's tool bar: its tag selects a pair of pictures, the
// "selected" one while the button is on and enabled.
class HLVCustomWHToolBarButton : public QToolButton {
  Q_OBJECT
 public:
  explicit HLVCustomWHToolBarButton(int tag, QWidget* parent = nullptr);
  int tag() const { return tag_; }
  // The picture for `tag` in this state; `current` for tags without a pair.
  static std::string imageFor(int tag, bool on, bool enabled, const std::string& current);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int tag_;
};

}  // namespace session
