#pragma once
// This computer's printers, through the CUPS server the user's session names ($CUPS_SERVER
// or the local one): the printer list with its default, a PDF queued as it is, and the
// print dialog over a PDF's pages.
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::ui {

class Printing {
 public:
  struct Printer {
    std::string name;
    bool isDefault = false;
  };
  virtual ~Printing() = default;
  // The print server's printers in its order; nullopt when it could not be asked.
  virtual std::optional<std::vector<Printer>> printers() = 0;
  // Queues the PDF at path on the printer as "application/pdf"; the job's id once the
  // server accepted it, nullopt when it refused.
  virtual std::optional<int> printPdf(const std::string& printer, const std::string& path,
                                      const std::string& title) = 0;
  // The print dialog, modal to `window` (or the whole program without one), over the PDF's
  // pages, each scaled to fit the page and never rotated. done(printed) on the main thread.
  virtual void printWithDialog(const std::string& path, QPointer<QWidget> window,
                               std::function<void(bool)> done) = 0;

  static Printing& shared();  // defaults to CUPS
  static void setShared(std::shared_ptr<Printing> printing);
};

std::shared_ptr<Printing> makeCupsPrinting();

}  // namespace platform::ui
