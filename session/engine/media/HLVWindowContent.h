#pragma once
// What a session window shows: the screen view, either filling the window (scale to fit),
// centred at a given size (full screen), or at the host's own size inside a scroll view
// (unscaled) that fills the window or a given part of it. The screen view carries the
// video picture as a child that covers it and lets every input event through to the view.
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

#include <QScrollArea>

#include "platform/media/VideoSurfaceWidget.h"

namespace session {

class HLVWindowContent : public QWidget {
 public:
  explicit HLVWindowContent(QWidget* parent = nullptr);
  ~HLVWindowContent() override;

  // Puts the video of `surface` into `screenView` (made a child of this content).
  void setScreenView(QWidget* screenView, std::shared_ptr<platform::media::VideoSurface> surface);
  QWidget* screenView() const { return screenView_.data(); }
  platform::media::VideoSurfaceWidget* videoWidget() const { return video_.data(); }

  // Scale to fit: the screen view fills the content, or sits in its centre at `size`.
  void showFit(std::optional<QSize> size = std::nullopt);
  // Unscaled: the screen view at `remote` inside a scroll view, each scroll bar
  // only where asked for. The scroll view covers `viewport` (content coordinates) when
  // given, else the whole content; the rest stays black.
  void showOriginal(QSize remote,
                    bool horizontalBar,
                    bool verticalBar,
                    std::optional<QRect> viewport = std::nullopt);
  bool isOriginal() const { return scroll_ != nullptr; }
  QScrollArea* scrollArea() const { return scroll_.data(); }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void detachFromScroll();
  void layoutFit();

  QPointer<QWidget> screenView_;
  QPointer<platform::media::VideoSurfaceWidget> video_;
  QPointer<QScrollArea> scroll_;
  std::optional<QSize> fitSize_;
  std::optional<QRect> viewport_;
};

}  // namespace session
