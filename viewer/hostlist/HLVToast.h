#pragma once
// A short message at the bottom centre of a view for five seconds: a pale yellow card,
// red text for errors. Clicks on it end there.
#include <QWidget>

#include <string>

class QLabel;

namespace viewer {

class HLVToastView : public QWidget {
  Q_OBJECT
 public:
  explicit HLVToastView(QWidget* parent = nullptr);
  // Main thread. Adds the toast to view (on top of its children) and removes it 5 s later
  // on the shared clock.
  static HLVToastView* showToast(QWidget* view, const std::string& message, bool isError);
  QLabel* label() const { return label_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void place();
  QLabel* label_ = nullptr;
};

}  // namespace viewer
