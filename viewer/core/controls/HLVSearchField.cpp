/*
 * Passes each change of the text, including those made in code or by the clear button, on to one
 * delegate, which is looked up afresh every time.
 */
#include "viewer/core/controls/HLVSearchField.h"

namespace viewer {

HLVSearchField::HLVSearchField(QWidget* parent) : QLineEdit(parent) {
  setClearButtonEnabled(true);
  connect(this, &QLineEdit::textChanged, this, [this] { textDidChange(); });
}

void HLVSearchField::setSearchDelegate(HLVSearchDelegate* delegate) {
  delegate_ = delegate;
  delegateObject_ = dynamic_cast<QObject*>(delegate);
  delegateIsObject_ = delegateObject_ != nullptr;
}

HLVSearchDelegate* HLVSearchField::searchDelegate() const {
  // The flag tells a destroyed QObject delegate, whose QPointer has become null, from a delegate
  // that never was a QObject.
  if (delegateIsObject_ && !delegateObject_)
    return nullptr;
  return delegate_;
}

void HLVSearchField::textDidChange() {
  if (HLVSearchDelegate* d = searchDelegate())
    d->textDidChange(this);
}

}  // namespace viewer
