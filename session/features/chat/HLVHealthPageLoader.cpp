// The health window's web page lives in a module of its own (HLVWebHealthPage.so, beside the
// program): the web engine it links is large, starts threads and takes memory at load, and
// most sessions never open the window. It is loaded the first time a page is made and stays
// loaded for the rest of the process.
#include <QCoreApplication>
#include <QLibrary>
#include <QOpenGLContext>
#include <QWidget>
#include <memory>

#include "session/engine/util/HLVLogger.h"
#include "session/features/chat/HLVHealthCheckWindow.h"

// Qt's process-wide context that the web engine shares its textures with (QtGui exports
// them for that engine).
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);
Q_GUI_EXPORT QOpenGLContext* qt_gl_global_share_context();

namespace session {

namespace {

using MakePage = HLVHealthPage* (*)();

// Shown when the module cannot be loaded: an empty page, so the window still opens and
// closes as usual; the reason is in the log.
class EmptyHealthPage : public HLVHealthPage {
 public:
  EmptyHealthPage() : widget_(new QWidget) {}
  QWidget* widget() override { return widget_; }
  void load(HLVHealthBridge&) override {}
  bool scriptReady() const override { return false; }
  void callFunction(const std::string&, const std::string&) override {}

 private:
  QWidget* widget_;  // owned by the window once shown
};

// The web engine, loaded after the application started, finds no shared context of its
// own making and needs one: it is made here, once, just before the engine is loaded, and
// lives as long as the application. Where no OpenGL context can be made (a remote X
// display without GL) none is installed: the engine then draws in software, whereas a
// context that failed would be handed to it as if it were usable.
void makeShareContext() {
  if (qt_gl_global_share_context())
    return;
  auto context = std::make_unique<QOpenGLContext>();
  if (!context->create()) {
    HLVLogger::instance().logString("health page: no OpenGL context, none shared");
    return;
  }
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  context->setParent(QCoreApplication::instance());
  qt_gl_set_global_share_context(context.release());
}

MakePage loadModule() {
  makeShareContext();
  // Our own module, next to the running program; never searched for elsewhere.
  QLibrary module(QCoreApplication::applicationDirPath() + QStringLiteral("/HLVWebHealthPage"));
  module.setLoadHints(QLibrary::PreventUnloadHint);
  auto make = reinterpret_cast<MakePage>(module.resolve("halvaneMakeWebHealthPage"));
  if (!make) {
    HLVLogger::instance().logString("health page not loaded: " +
                                    module.errorString().toStdString());
  }
  return make;
}

}  // namespace

std::unique_ptr<HLVHealthPage> HLVHealthPage::makeWebPage() {
  static const MakePage make = loadModule();
  if (!make)
    return std::make_unique<EmptyHealthPage>();
  return std::unique_ptr<HLVHealthPage>(make());
}

}  // namespace session
