#pragma once
// What the two sign-in panes (e-mail and password, single sign-on) have in common: the
// title, the e-mail field, "Remember me", the message line, the sign-in button and the busy
// indicator, laid out the same way, and the filling of those fields from the stored
// preferences each time a pane appears.
#include <QPointer>
#include <QString>

#include "viewer/signin/HLVLoginViewController.h"

class QFormLayout;
class QLabel;
class QShowEvent;
class QVBoxLayout;

namespace viewer {

class HLVLoginFormPane : public HLVLoginViewController {
 public:
  QLabel* titleLabel = nullptr;
  // The container that shows this pane.
  QPointer<HLVLoginViewController> parentPane;

  // Fills the fields for a fresh appearance.
  virtual void viewWillAppear() = 0;

 protected:
  // `name` is the pane's object and accessible name; `kind` the child it is for.
  HLVLoginFormPane(const char* name, childController kind, const QString& title,
                   QWidget* parent);

  void showEvent(QShowEvent* event) override;
  // "Remember me", the last user's address and the one-time messages: the cancelled
  // account's, or one the container hands in. The password and the pane's own controls are
  // left to the pane.
  void fillFromPreferences();

  // The pane's layout: its own rows go into `form_` below the e-mail, its own controls
  // into `layout_` below the busy indicator; the pane ends it with a stretch.
  QVBoxLayout* layout_ = nullptr;
  QFormLayout* form_ = nullptr;
};

}  // namespace viewer
