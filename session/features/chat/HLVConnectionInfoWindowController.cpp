/*
 * Shows the connection type, the host's resolution and the session time in a small window.
 * loadWindow fills every label and starts a repeating one-second timer, after which timerTick
 * keeps the time current and changeResolution is called from outside when needed. The values come
 * from the app delegate; when it or a value is missing, a label keeps what it had, at first a
 * dash. Closing only hides the window, so the timer runs on until the destructor.
 */
#include "session/features/chat/HLVConnectionInfoWindowController.h"

#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/text/Characters.h"
#include "platform/ui/Outlets.h"
#include "platform/ui/OutsideText.h"
#include "session/engine/EngineInternal.h"
#include "session/engine/launch/HLVVAppDelegate.h"
#include "session/engine/state/HLVViewerAppInitializer.h"

namespace session {

namespace {
using engine::appDelegate;
using engine::launchState;

QLabel* valueLabel(QWidget* parent, const char* name, const char* description) {
  auto* label = new QLabel(QStringLiteral("-"), parent);
  platform::ui::named(label, name, description);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

// The label's text, readable over the accessibility bus too.
void showText(QLabel* label, const std::string& text) {
  platform::ui::setPlainText(label, QString::fromStdString(text));
  label->setAccessibleDescription(label->text());
}

}  // namespace

// The labels get this window as parent, so Qt deletes them with it.
HLVConnectionInfoWindowController::HLVConnectionInfoWindowController()
    : connectionType_(valueLabel(this, "connectionType", "Connection type")),
      primaryResolution_(valueLabel(this, "primaryResolution", "Remote screen resolution")),
      timerLabel_(valueLabel(this, "timerLabel", "Session time")) {
  setWindowFlag(Qt::Window);
  platform::ui::named(this, "HLVConnectionInfoWindowController");
  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Connection:"), connectionType_);
  form->addRow(QStringLiteral("Resolution:"), primaryResolution_);
  form->addRow(QStringLiteral("Time:"), timerLabel_);
  auto* close = new QPushButton(QStringLiteral("Close"), this);
  platform::ui::named(close, "closeConnectionDialouge");
  connect(close, &QPushButton::clicked, this, [this] { closeConnectionDialouge(); });
  auto* column = new QVBoxLayout(this);
  column->addLayout(form);
  column->addWidget(close, 0, Qt::AlignRight);
}

HLVConnectionInfoWindowController::~HLVConnectionInfoWindowController() {
  // The timer's callback captures this and must not outlive the window. An id of 0 means no timer
  // was started.
  if (timer_)
    platform::dispatch::Clock::shared().cancel(timer_);
}

std::string HLVConnectionInfoWindowController::titleFor(const std::string& name) {
  const QString n = QString::fromStdString(name);
  // Length counts UTF-16 units: 25 letters stay whole, while 26 keep the first 24 plus the dots.
  // An emoji outside the basic plane counts as two, so 13 of them reach the limit and 12 remain.
  if (n.size() < 26)
    return name + " - Connection Details";
  // UTF-16 units, a character across the cut going whole.
  return platform::text::firstUtf16Units(name, 24) + "... - Connection Details";
}

void HLVConnectionInfoWindowController::loadWindow() {
  const std::string name = launchState().isInstantAccess() ? launchState().userName()
                                                           : launchState().connectedHostName();
  setWindowTitle(QString::fromStdString(titleFor(name)));
  if (HLVVAppDelegate* d = appDelegate()) {
    const auto info = d->connectionInfo();
    // The local info stays alive while type is in use. A missing entry or one that is not text
    // leaves the label alone.
    if (const auto* type = info.find("connectionType"); type && type->asString())
      showText(connectionType_, *type->asString());
  }
  changeResolution();
  // Fills in the time right away, as the timer first fires a second later.
  timerTick();
  // Loading again must not start a second timer, whose predecessor's id would be lost and could
  // not be cancelled.
  if (!timer_) {
    timer_ = platform::dispatch::Clock::shared().schedule(
        std::chrono::seconds(1), /*repeating=*/true, [this] { timerTick(); });
  }
  QWidget::show();
  raise();
  activateWindow();
}

void HLVConnectionInfoWindowController::changeResolution() {
  if (HLVVAppDelegate* d = appDelegate()) {
    const auto info = d->connectionInfo();
    if (const auto* primary = info.find("Primary"); primary && primary->asString())
      showText(primaryResolution_, *primary->asString());
  }
}

void HLVConnectionInfoWindowController::timerTick() {
  if (HLVVAppDelegate* d = appDelegate())
    showText(timerLabel_, d->getFormattedString());
}

void HLVConnectionInfoWindowController::closeConnectionDialouge() {
  close();
}

}  // namespace session
