#pragma once
// Storyboards are code: each pane's library registers factories for its scenes under the
// storyboard's name and the scene's identifier, and callers look them up by those names.
// A factory builds a scene (widgets, tags, properties); the registry then wakes every
// object of the scene that wants to finish its set-up once the whole scene is in place.
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform::ui {

// An object of a scene that completes its set-up after the factory has set its tag and
// properties (tracking, colours, fonts that depend on them).
class NibAwakable {
 public:
  virtual ~NibAwakable() = default;
  virtual void awakeFromNib() = 0;
};

// Calls awakeFromNib() on every NibAwakable widget of the tree: descendants first, in
// creation order, then the root. Scenes built outside a storyboard call it themselves.
void awakeFromNib(QWidget* root);

class Storyboard {
 public:
  using Factory = std::function<std::unique_ptr<QWidget>()>;

  explicit Storyboard(std::string name);
  const std::string& name() const { return name_; }

  // Registered by the library that owns the scene; a later registration replaces one
  // made before under the same identifier.
  void registerScene(const std::string& identifier, Factory factory);
  void registerInitialController(Factory factory);

  // A new, awakened controller; nullptr and a log line when nothing is registered.
  std::unique_ptr<QWidget> instantiateController(const std::string& identifier) const;
  std::unique_ptr<QWidget> instantiateInitialController() const;

  // The same, as the controller class the caller expects (nullptr, and a log line,
  // when the scene holds another class).
  template <typename T>
  std::unique_ptr<T> instantiate(const std::string& identifier) const {
    return cast<T>(instantiateController(identifier), identifier);
  }

 private:
  template <typename T>
  std::unique_ptr<T> cast(std::unique_ptr<QWidget> widget, const std::string& identifier) const {
    if (!widget)
      return nullptr;
    if (auto* typed = dynamic_cast<T*>(widget.get())) {
      widget.release();
      return std::unique_ptr<T>(typed);
    }
    logWrongClass(identifier);
    return nullptr;
  }
  std::unique_ptr<QWidget> build(const Factory& factory) const;
  void logWrongClass(const std::string& identifier) const;

  std::string name_;
  mutable std::mutex mutex_;
  std::map<std::string, Factory> scenes_;
  Factory initial_;
};

class Storyboards {
 public:
  static Storyboards& shared();

  // Makes a storyboard known (once; later calls return the same one). Only declared
  // names can be opened.
  Storyboard& declare(const std::string& name);
  // The storyboard of that name; nullptr and a log line for a name never declared.
  Storyboard* storyboard(const std::string& name);
  std::vector<std::string> names() const;

  // Where the registry's log lines go (default: Qt's warning channel).
  static void setLogSink(std::function<void(const std::string&)> sink);
  static void log(const std::string& line);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::unique_ptr<Storyboard>> boards_;
};

}  // namespace platform::ui
