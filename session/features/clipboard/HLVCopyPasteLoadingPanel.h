#pragma once
// The small panel shown while a large copy is being prepared for the host: a busy
// indicator and a cancel button, above other windows.
#include <QWidget>

#include <functional>

class QProgressBar;
class QPushButton;

namespace session {

class HLVCopyPasteLoadingPanel : public QWidget {
 public:
  explicit HLVCopyPasteLoadingPanel(std::function<void()> onCancel);

  // The cancel button's action: closes the panel and tells the clipboard exchange.
  void CancelCopyProcessing();
  QPushButton* closeButton() const { return closeButton_; }
  QProgressBar* progressIndicator() const { return progressIndicator_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::function<void()> onCancel_;
  QPushButton* closeButton_ = nullptr;
  QProgressBar* progressIndicator_ = nullptr;
};

}  // namespace session
