/*
 * Builds the idle warning as a column of labels with a continue button, and passes a click on the
 * button to the callback given by the owner. The window does no counting itself: the owner changes
 * the labels through the accessors and decides when to close it.
 */
#include "session/engine/window/HLVInactivityWindow.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/ui/Outlets.h"

namespace session {

using platform::ui::named;

// The null parent makes this a top-level window, so no other widget deletes it and the owner must.
HLVInactivityWindow::HLVInactivityWindow(std::function<void()> continueSession)
    : QWidget(nullptr, Qt::Dialog | Qt::WindowStaysOnTopHint) {
  named(this, "mwindow", "The idle session is about to end");
  setWindowTitle(QStringLiteral("Halvane"));
  auto* layout = new QVBoxLayout(this);
  auto* text = new QLabel(QStringLiteral("The session has been idle. It will end in"), this);
  mseconds_ = new QLabel(QStringLiteral("30"), this);
  named(mseconds_, "mseconds", "Seconds until the session ends");
  mseconds_->setAlignment(Qt::AlignCenter);
  descriptionLabel_ = new QLabel(this);
  named(descriptionLabel_, "descriptionLabel");
  descriptionLabel_->setAlignment(Qt::AlignCenter);
  continueButton_ = new QPushButton(QStringLiteral("Continue"), this);
  named(continueButton_, "continueSession", "Keep the session going");
  layout->addWidget(text);
  layout->addWidget(mseconds_);
  layout->addWidget(descriptionLabel_);
  layout->addWidget(continueButton_);
  // The callback is called without a check, so it must not be empty. It lives in this connection
  // and goes away with the window.
  connect(continueButton_, &QPushButton::clicked, this,
          [fn = std::move(continueSession)] { fn(); });
}

}  // namespace session
