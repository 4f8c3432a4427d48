#include "session/engine/window/HLVInactivityWindow.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace session {

HLVInactivityWindow::HLVInactivityWindow(std::function<void()> continueSession)
    : QWidget(nullptr, Qt::Dialog | Qt::WindowStaysOnTopHint) {
  setObjectName(QStringLiteral("inactivityWindow"));
  setWindowTitle(QStringLiteral("Halvane"));
  auto* layout = new QVBoxLayout(this);
  auto* text = new QLabel(QStringLiteral("The session has been idle. It will end in"), this);
  mseconds_ = new QLabel(QStringLiteral("30"), this);
  mseconds_->setObjectName(QStringLiteral("mseconds"));
  mseconds_->setAlignment(Qt::AlignCenter);
  descriptionLabel_ = new QLabel(this);
  descriptionLabel_->setObjectName(QStringLiteral("descriptionLabel"));
  descriptionLabel_->setAlignment(Qt::AlignCenter);
  continueButton_ = new QPushButton(QStringLiteral("Continue"), this);
  continueButton_->setObjectName(QStringLiteral("continueSession"));
  layout->addWidget(text);
  layout->addWidget(mseconds_);
  layout->addWidget(descriptionLabel_);
  layout->addWidget(continueButton_);
  connect(continueButton_, &QPushButton::clicked, this,
          [fn = std::move(continueSession)] { fn(); });
}

}  // namespace session
