// Kept out of unity batches: GLib's headers and Qt's keywords do not mix.
#include "session/features/printing/HLVPdfOpener.h"

#include <gio/gio.h>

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
