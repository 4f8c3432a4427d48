/*
 * Builds widget trees from registered factories and wakes them before they reach the caller. A
 * caller gets a Storyboard from the process-wide registry, factories are registered on it, and an
 * instantiate call copies the factory out under the lock, runs it unlocked and passes the result
 * through awakeFromNib. A missing scene, or a factory that gives no widget, ends in nullptr and
 * one line through Storyboards::log. Registration has to come before instantiation, since a failed
 * lookup is not retried.
 */
#include "platform/ui/Storyboards.h"

#include <QPointer>
#include <QtGlobal>

namespace platform::ui {

namespace {

std::mutex& sinkMutex() {
  static std::mutex m;
  return m;
}
std::function<void(const std::string&)>& sinkSlot() {
  static std::function<void(const std::string&)> sink;
  return sink;
}

void awakeOne(QWidget* widget) {
  if (auto* awakable = dynamic_cast<NibAwakable*>(widget))
    awakable->awakeFromNib();
}

}  // namespace

void awakeFromNib(QWidget* root) {
  if (!root)
    return;
  // Collect first: an awakening may add or remove widgets.
  const QList<QWidget*> descendants = root->findChildren<QWidget*>();
  // A QPointer turns null when its widget is destroyed, so a widget deleted by an earlier
  // awakening is skipped instead of being called through a dangling pointer.
  std::vector<QPointer<QWidget>> guarded(descendants.begin(), descendants.end());
  for (auto& widget : guarded) {
    if (widget)
      awakeOne(widget);
  }
  // The root is reached through the raw pointer, so no descendant's awakening may delete it.
  awakeOne(root);
}

// ---- Storyboard -------------------------------------------------------------------------

Storyboard::Storyboard(std::string name) : name_(std::move(name)) {}

void Storyboard::registerScene(const std::string& identifier, Factory factory) {
  std::lock_guard lock(mutex_);
  scenes_[identifier] = std::move(factory);
}

void Storyboard::registerInitialController(Factory factory) {
  std::lock_guard lock(mutex_);
  initial_ = std::move(factory);
}

std::unique_ptr<QWidget> Storyboard::build(const Factory& factory) const {
  std::unique_ptr<QWidget> widget = factory();
  // A factory may return null; awakeFromNib accepts that, and the callers of build() log it.
  awakeFromNib(widget.get());
  return widget;
}

std::unique_ptr<QWidget> Storyboard::instantiateController(const std::string& identifier) const {
  // Running a copy leaves mutex_ free during the factory call, so a factory may use this same
  // storyboard; std::mutex cannot be locked twice by one thread.
  Factory factory;
  {
    std::lock_guard lock(mutex_);
    auto it = scenes_.find(identifier);
    if (it != scenes_.end())
      factory = it->second;
  }
  // Also true for an identifier registered with an empty Factory, which would throw if called.
  if (!factory) {
    Storyboards::log("Storyboard " + name_ + ": no scene with identifier \"" + identifier + "\"");
    return nullptr;
  }
  auto widget = build(factory);
  if (!widget)
    Storyboards::log("Storyboard " + name_ + ": scene \"" + identifier + "\" made no controller");
  return widget;
}

std::unique_ptr<QWidget> Storyboard::instantiateInitialController() const {
  Factory factory;
  {
    std::lock_guard lock(mutex_);
    factory = initial_;
  }
  if (!factory) {
    Storyboards::log("Storyboard " + name_ + ": no initial controller");
    return nullptr;
  }
  auto widget = build(factory);
  if (!widget)
    Storyboards::log("Storyboard " + name_ + ": the initial scene made no controller");
  return widget;
}

void Storyboard::logWrongClass(const std::string& identifier) const {
  Storyboards::log("Storyboard " + name_ + ": scene \"" + identifier +
                   "\" holds another controller class");
}

// ---- Storyboards ------------------------------------------------------------------------

Storyboards& Storyboards::shared() {
  static Storyboards registry;
  return registry;
}

Storyboard& Storyboards::declare(const std::string& name) {
  std::lock_guard lock(mutex_);
  // A new name gets an empty slot that is filled under the same lock, so concurrent callers share
  // one board. Boards are not erased here, so the returned reference stays valid.
  auto& slot = boards_[name];
  if (!slot)
    slot = std::make_unique<Storyboard>(name);
  return *slot;
}

Storyboard* Storyboards::storyboard(const std::string& name) {
  {
    std::lock_guard lock(mutex_);
    auto it = boards_.find(name);
    if (it != boards_.end())
      return it->second.get();
  }
  log("No storyboard named \"" + name + "\"");
  return nullptr;
}

std::vector<std::string> Storyboards::names() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [name, board] : boards_)
    out.push_back(name);
  return out;
}

void Storyboards::setLogSink(std::function<void(const std::string&)> sink) {
  std::lock_guard lock(sinkMutex());
  sinkSlot() = std::move(sink);
}

void Storyboards::log(const std::string& line) {
  // The sink is called unlocked, so it may itself log or replace the sink without deadlocking.
  std::function<void(const std::string&)> sink;
  {
    std::lock_guard lock(sinkMutex());
    sink = sinkSlot();
  }
  if (sink)
    sink(line);
  else
    qWarning("%s", line.c_str());
}

}  // namespace platform::ui
