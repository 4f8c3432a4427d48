#pragma once
// The session window's update prompts: a popover under the top of the screen view that
// either offers to update the host (HLVRemoteUpdateViewController) or tells that a newer
// viewer exists (HLVUpgradeViewController). One prompt at a time: a new one replaces the
// one still shown.
#include <QLabel>
#include <QPointer>
#include <QRect>
#include <QWidget>

namespace session {

class ClickableURLTextField;
class CustomButton;

// A transient window (Qt::Popup: a click elsewhere closes it) showing one controller.
class HLVPopover : public QWidget {
  Q_OBJECT
 public:
  // owner: the window it belongs to (it closes and goes with it), or none.
  HLVPopover(QWidget* content, QSize size, QWidget* owner);
  QWidget* content() const { return content_; }
  // The light panel the content lies on.
  QWidget* panel() const { return panel_; }
  // Shown next to `rect`, a rectangle in `view`'s own coordinates with y growing upwards
  // from its bottom edge, on the side of the rectangle's minimum-y edge.
  void showRelativeTo(const QRectF& rect, QWidget* view);
  // Where that is: the popover's top-left in `view`'s Qt coordinates, centred under the
  // rectangle's minimum-y edge (viewHeight: the view's height).
  static QPoint placement(const QRectF& rect, int viewHeight, QSize size);

 private:
  QWidget* content_;
  QWidget* panel_ = nullptr;
};

// Asks the host to update itself: the link "here" is a CustomButton, whose press posts
// "UpdateVersion" to every session of this user.
class HLVRemoteUpdateViewController : public QWidget {
  Q_OBJECT
 public:
  static constexpr QSize kSize{446, 80};
  explicit HLVRemoteUpdateViewController(QWidget* parent = nullptr);
  CustomButton* clickButton1() const { return clickButton1_; }
  // The prompt's own action: posts "UpdateVersion".
  void remoteUpdate();

 private:
  CustomButton* clickButton1_;
};

// Tells that this computer's viewer is older than the host.
class HLVUpgradeViewController : public QWidget {
  Q_OBJECT
 public:
  static constexpr QSize kSize{380, 80};
  explicit HLVUpgradeViewController(QWidget* parent = nullptr);
  QLabel* urlError() const { return urlError_; }
  // Tag 100: opens the installers' download pages and ends the prompt.
  ClickableURLTextField* downloadLink() const { return downloadLink_; }
  QString errorObject() const { return errorObject_; }
  void setErrorObject(const QString& v) { errorObject_ = v; }
  QString str() const { return str_; }
  // The prompt's text; its links open in the browser.
  void setStr(const QString& v);
  // Closes the popover it sits in.
  void closePopup();

 private:
  QLabel* urlError_;
  ClickableURLTextField* downloadLink_;
  QString errorObject_;
  QString str_;
};

class HLVSessionPanels : public QObject {
  Q_OBJECT
 public:
  ~HLVSessionPanels() override;
  // Update state 2: the remote-update prompt; 1: the upgrade prompt; other states show
  // nothing. Shown over `view` (the screen view), replacing a prompt still shown.
  void showUpdatePopover(int updateRequired, QWidget* view);
  // The prompt on screen (nullptr when none).
  HLVPopover* popover() const { return popover_.data(); }

 private:
  QPointer<HLVPopover> popover_;
};

}  // namespace session
