/*
 * Lists printers and queues PDFs through CUPS, and prints a PDF's pages through Qt's print dialog.
 * The CUPS calls block and answer directly, while the dialog call returns at once and reports
 * through its callback. Callers reach one shared instance, made on first use under a mutex, which
 * setShared can replace.
 */
#include "platform/ui/Printing.h"

#include <QImage>
#include <QPainter>
#include <QPdfDocument>
#include <QPrintDialog>
#include <QPrinter>

#include <cups/cups.h>

#include <mutex>

namespace platform::ui {

namespace {

class CupsPrinting : public Printing {
 public:
  std::optional<std::vector<Printer>> printers() override {
    cups_dest_t* dests = nullptr;
    cupsSetServer(nullptr);  // $CUPS_SERVER as it is now
    const int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    // A count of zero can mean no printers or no answer; the last error tells them apart. Statuses
    // up to this one are successes, and give an empty list.
    if (count == 0 && cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE)
      return std::nullopt;
    std::vector<Printer> list;
    for (int i = 0; i < count; ++i) {
      if (dests[i].instance)
        continue;  // instances are settings of a printer, not printers
      list.push_back(Printer{dests[i].name, dests[i].is_default != 0});
    }
    // The names were copied into strings, so the list outlives the CUPS array.
    cupsFreeDests(count, dests);
    return list;
  }

  std::optional<int> printPdf(const std::string& printer, const std::string& path,
                              const std::string& title) override {
    cupsSetServer(nullptr);
    cups_option_t* options = nullptr;
    int count = cupsAddOption("document-format", "application/pdf", 0, &options);
    const int job =
        cupsPrintFile2(CUPS_HTTP_DEFAULT, printer.c_str(), path.c_str(), title.c_str(), count, options);
    cupsFreeOptions(count, options);
    if (job <= 0)
      return std::nullopt;
    return job;
  }

  void printWithDialog(const std::string& path, QPointer<QWidget> window,
                       std::function<void(bool)> done) override {
    // Shared pointers, since this method returns while the dialog is still open; the lambda below
    // keeps the document and printer alive until then.
    auto document = std::make_shared<QPdfDocument>();
    document->load(QString::fromStdString(path));
    auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
    // A document that failed to load has no pages, and the range still has to start and end at 1.
    printer->setFromTo(1, std::max(1, document->pageCount()));
    auto* dialog = new QPrintDialog(printer.get(), window.data());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    QObject::connect(dialog, &QDialog::finished, [document, printer, done](int result) {
      bool printed = false;
      if (result == QDialog::Accepted && document->pageCount() > 0) {
        QPainter painter;
        if (painter.begin(printer.get())) {
          const int from = std::max(1, printer->fromPage());
          // A page number of 0 means no range was set. With 5 pages, 0 to 0 prints 1 to 5, and 2
          // to 9 prints 2 to 5.
          const int to = printer->toPage() > 0 ? std::min(printer->toPage(), document->pageCount())
                                               : document->pageCount();
          const QRect page = painter.viewport();
          for (int p = from; p <= to; ++p) {
            // The painter starts on a first page already, so a new one is needed only between
            // pages.
            if (p > from)
              printer->newPage();
            // Scaled to fit the page, keeping its proportions; never turned.
            const QSizeF points = document->pagePointSize(p - 1);
            // The size in points only supplies the proportions: 595 x 842 scaled into 4000 x 5000
            // becomes 3533 x 5000, drawn 233 from the left.
            QSize size = points.toSize();
            size.scale(page.size(), Qt::KeepAspectRatio);
            const QImage image = document->render(p - 1, size);
            painter.drawImage(QPoint(page.x() + (page.width() - size.width()) / 2,
                                     page.y() + (page.height() - size.height()) / 2),
                              image);
          }
          printed = painter.end();
        }
      }
      // Also reached when the dialog is cancelled or painting can't begin, with false.
      if (done)
        done(printed);
    });
    dialog->open();
  }
};

std::mutex gPrintingMutex;
std::shared_ptr<Printing> gPrinting;

}  // namespace

Printing& Printing::shared() {
  std::lock_guard lock(gPrintingMutex);
  if (!gPrinting)
    gPrinting = makeCupsPrinting();
  return *gPrinting;
}

// Passing null makes the next shared() call build the CUPS one again.
void Printing::setShared(std::shared_ptr<Printing> printing) {
  std::lock_guard lock(gPrintingMutex);
  gPrinting = std::move(printing);
}

std::shared_ptr<Printing> makeCupsPrinting() {
  return std::make_shared<CupsPrinting>();
}

}  // namespace platform::ui
