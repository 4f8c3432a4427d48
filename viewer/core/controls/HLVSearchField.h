#pragma once
// A search field that reports every change of its text to one delegate (the panes filter
// their lists as the user types).
#include <QLineEdit>
#include <QPointer>

namespace viewer {

class HLVSearchField;

class HLVSearchDelegate {
 public:
  virtual ~HLVSearchDelegate() = default;
  virtual void textDidChange(HLVSearchField* searchField) = 0;
};

class HLVSearchField : public QLineEdit {
  Q_OBJECT

 public:
  explicit HLVSearchField(QWidget* parent = nullptr);

  // Not owned. A delegate that is also a QObject is held weakly: once destroyed it gets
  // nothing more. Any other delegate must outlive the field or be cleared first.
  void setSearchDelegate(HLVSearchDelegate* delegate);
  HLVSearchDelegate* searchDelegate() const;

 private:
  void textDidChange();

  HLVSearchDelegate* delegate_ = nullptr;
  QPointer<QObject> delegateObject_;
  bool delegateIsObject_ = false;
};

}  // namespace viewer
