#include "session/features/printing/HLVPdfOpener.h"

// GLib names struct members after Qt's keywords: those stay undefined while its headers are
// read (this file may share a unity batch with Qt code).
#pragma push_macro("signals")
#pragma push_macro("slots")
#undef signals
#undef slots
#include <gio/gio.h>
#pragma pop_macro("slots")
#pragma pop_macro("signals")

#include <memory>

#include "session/engine/util/HLVLogger.h"

namespace session::printing {

namespace {

template <typename T>
struct Unref {
  void operator()(T* p) const { g_object_unref(p); }
};

}  // namespace

bool openWithPdfApplication(const std::string& path) {
  std::unique_ptr<GAppInfo, Unref<GAppInfo>> app(
      g_app_info_get_default_for_type("application/pdf", FALSE));
  if (!app) {
    HLVLogger::instanceViewer().logString("print: no application is set up for PDF documents");
    return false;
  }
  std::unique_ptr<GFile, Unref<GFile>> file(g_file_new_for_path(path.c_str()));
  GList files{};
  files.data = file.get();
  GError* error = nullptr;
  const bool started = g_app_info_launch(app.get(), &files, nullptr, &error) != FALSE;
  if (!started) {
    HLVLogger::instanceViewer().logString(
        std::string("print: the PDF application could not be started: ") +
        (error && error->message ? error->message : "unknown error"));
  }
  if (error)
    g_error_free(error);
  return started;
}

}  // namespace session::printing
