// Host documents printed here, against a private CUPS server with raw queues: the sheet
// and its choices, the exact bytes in the queue's output, "printerror", the copy opened
// in the viewer, the remembered choice, and the names and files that are refused.
#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QWidget>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "platform/dispatch/MainQueue.h"
#include "platform/notify/DistributedCenter.h"
#include "platform/system/Paths.h"
#include "platform/system/Workspace.h"
#include "platform/ui/Alerts.h"
#include "platform/ui/Printing.h"
#include "session/engine/state/HLVViewerAppInitializer.h"
#include "session/features/printing/HLVPrintController.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/TestSupport.h"

namespace session::printing {
namespace {

namespace fs = std::filesystem;
using platform::store::PropertyList;

// CUPS for everything but the print dialog, which is recorded with the bytes it was given.
class DialogRecordingPrinting : public platform::ui::Printing {
 public:
  std::shared_ptr<platform::ui::Printing> cups = platform::ui::makeCupsPrinting();
  // Holds the contents of each document, not its path, in the order the dialogs were asked for.
  std::vector<std::string> dialogDocuments;
  std::optional<std::vector<Printer>> printers() override { return cups->printers(); }
  std::optional<int> printPdf(const std::string& printer, const std::string& path,
                              const std::string& title) override {
    return cups->printPdf(printer, path, title);
  }
  // Reads the file during the call, so the record holds what was at the path then, and answers
  // false through done before returning; no window appears and nothing waits for a user.
  void printWithDialog(const std::string& path, QPointer<QWidget>,
                       std::function<void(bool)> done) override {
    dialogDocuments.push_back(halvane::test::readFile(path));
    done(false);
  }
};

const std::string kPdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj <<>> endobj\n\0\x01\xFFtrailer\n%%EOF\n";

class PrintTest : public ::testing::Test {
 protected:
  // The fakes go in after the controller was built, because member initializers run before SetUp.
  // A shared object installed here is therefore not yet in place for the controller's constructor.
  void SetUp() override {
    HLVViewerAppInitializer::resetForTests();
    platform::notify::DistributedCenter::setShared(center);
    platform::system::Workspace::setShared(workspace);
    platform::ui::Printing::setShared(printing);
    platform::ui::Alerts::setShared(alerts);
    platform::dispatch::MainQueue::setShared(mainQueue);
    controller->setPdfOpenerForTests([this](const std::string& path) {
      opened.push_back(path);
      return true;
    });
    fs::create_directories(folder());
    fs::create_directories(downloads);
  }
  void TearDown() override {
    // The controller goes first, while the shared objects it works with are still installed. What
    // it left on the main queue then runs without it, and only after that are the shared objects
    // taken away.
    controller.reset();
    mainQueue->runPending();
    platform::dispatch::MainQueue::setShared(nullptr);
    platform::ui::Printing::setShared(nullptr);
    platform::ui::Alerts::setShared(nullptr);
    platform::system::Workspace::setShared(nullptr);
    HLVViewerAppInitializer::resetForTests();
  }

  // Starts the private server with these queues (the last one default unless told).
  void cups(std::vector<std::string> printers, std::string defaultPrinter = {},
            std::vector<std::string> refused = {}) {
    // cups({"Office", "Lab"}, "Office") ends in --printer Office --printer Lab --default Office;
    // with no default given, the choice is left to the script.
    std::vector<std::string> argv = {halvane::test::kPython,
                                     halvane::test::sourceDir() + "/tests/peers/private_cupsd.py",
                                     "--dir", cupsDir.path()};
    for (const auto& p : printers)
      argv.insert(argv.end(), {"--printer", p});
    if (!defaultPrinter.empty())
      argv.insert(argv.end(), {"--default", defaultPrinter});
    for (const auto& p : refused)
      argv.insert(argv.end(), {"--refuse", p});
    server = std::make_unique<halvane::test::PeerProcess>(argv);
    ASSERT_NE(server->port(), 0) << server->error();
    // CUPS_SERVER is what libcups reads to find its server, so this has to be set before the
    // controller first asks for printers.
    cupsServer.emplace("CUPS_SERVER", "127.0.0.1:" + std::to_string(server->port()));
  }

  std::string folder() const {
    return platform::Paths::resolve("/Library/Application Support/HLVForMac");
  }
  void document(const std::string& name, const std::string& bytes = kPdf) {
    std::ofstream(folder() + "/" + name, std::ios::binary) << bytes;
  }
  // Calls the controller directly instead of posting through the center. When it returns, the
  // sheet is up or, where no sheet is needed, the document has been dealt with.
  void announce(const std::string& name) {
    platform::notify::Notification n;
    n.name = "print";
    n.userInfo = PropertyList::dict();
    n.userInfo.set("FILE_NAME", PropertyList(name));
    controller->printTheRemoteDoc(n);
    settle();
  }
  // The print server's answers (on the controller's worker) and what the main thread does
  // with them: a direct job is one more round.
  void settle() {
    // Round one brings the printer list; with a remembered choice that starts a direct job, whose
    // answer comes in round two. The third takes up whatever the second queued. Waiting must come
    // before runPending, because the worker's answers land on the main queue.
    for (int round = 0; round < 3; ++round) {
      controller->waitForPrintServer();
      mainQueue->runPending();
    }
  }
  // Collects from everything posted since the test began, so expectations are cumulative and in
  // posting order. A printerror is expected to carry a string errormsg.
  std::vector<std::string> printErrors() const {
    std::vector<std::string> out;
    for (const auto& n : center->posted())
      if (n.name == "printerror")
        out.push_back(*n.userInfo.get("errormsg").asString());
    return out;
  }
  // The server writes the output after it has accepted the job, so the file is waited for. EXPECT
  // is used because gtest's ASSERT cannot leave a function that returns a value; on a timeout the
  // read still follows.
  std::string queueOutput(const std::string& printer) {
    const std::string path = cupsDir.path() + "/out/" + printer + ".out";
    EXPECT_TRUE(halvane::test::waitFor([&] { return fs::exists(path); })) << path;
    return halvane::test::readFile(path);
  }
  // Option 0 prints on the selected printer, 1 goes through the print dialog and 2 opens the
  // viewer. The choices are set even when ok is false, so a cancelled sheet can still carry a
  // ticked box.
  void answer(int option, bool doNotAsk, bool ok = true) {
    HLVPrintSheet* sheet = controller->currentSheet();
    ASSERT_NE(sheet, nullptr);
    sheet->options()->button(option)->setChecked(true);
    sheet->doNotAsk()->setChecked(doNotAsk);
    if (ok)
      sheet->accept();
    else
      sheet->reject();
    settle();
  }

  // The order of these members matters: downloads needs home, downloadEnv needs downloads, and the
  // controller comes last so that it is built once the folders and environment are in place.
  halvane::test::ScopedRoot root;
  halvane::test::TempDir home;
  halvane::test::TempDir cupsDir;
  std::string downloads = home.path() + "/Downloads";
  halvane::test::ScopedEnv downloadEnv{"XDG_DOWNLOAD_DIR", downloads};
  std::optional<halvane::test::ScopedEnv> cupsServer;
  std::unique_ptr<halvane::test::PeerProcess> server;
  std::shared_ptr<platform::dispatch::ManualMainQueue> mainQueue =
      std::make_shared<platform::dispatch::ManualMainQueue>();
  std::shared_ptr<platform::notify::InProcessDistributedCenter> center =
      std::make_shared<platform::notify::InProcessDistributedCenter>();
  std::shared_ptr<platform::system::RecordingWorkspace> workspace =
      std::make_shared<platform::system::RecordingWorkspace>();
  std::shared_ptr<DialogRecordingPrinting> printing = std::make_shared<DialogRecordingPrinting>();
  std::shared_ptr<platform::ui::ScriptedAlerts> alerts =
      std::make_shared<platform::ui::ScriptedAlerts>();
  // What the desktop's PDF application was asked to open.
  std::vector<std::string> opened;
  QWidget sessionWindow;
  std::unique_ptr<HLVPrintController> controller =
      std::make_unique<HLVPrintController>([this] { return &sessionWindow; });
};

TEST_F(PrintTest, TheSheetOffersThePrintersWithTheDefaultAndPrintsTheExactBytes) {
  cups({"Office", "Halvane_Printer", "Lab"}, "Lab");
  document("doc.pdf");
  announce("doc.pdf");
  HLVPrintSheet* sheet = controller->currentSheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_EQ(sheet->parentWidget(), &sessionWindow);
  EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
  QStringList names;
  for (int i = 0; i < sheet->printerList()->count(); ++i)
    names << sheet->printerList()->itemText(i);
  names.sort();
  EXPECT_EQ(names, (QStringList{"Halvane_Printer", "Lab", "Office"}));
  EXPECT_EQ(sheet->printerList()->currentText(), "Lab");
  EXPECT_EQ(sheet->options()->checkedId(), 0);
  EXPECT_FALSE(sheet->doNotAsk()->isChecked());
  EXPECT_TRUE(printErrors().empty());

  answer(0, false);
  EXPECT_EQ(queueOutput("Lab"), kPdf);
  EXPECT_EQ(printErrors(), std::vector<std::string>{kStartedText});
  EXPECT_TRUE(opened.empty());
}

TEST_F(PrintTest, OnlyTheServicesOwnPrinterOpensNumberedCopiesInDownloads) {
  cups({"Halvane_Printer"});
  document("doc.pdf");
  // Takes the plain name, so the two copies become doc (1).pdf and doc (2).pdf and this file must
  // stay as it is.
  std::ofstream(downloads + "/doc.pdf") << "the user's own file";
  announce("doc.pdf");
  announce("doc.pdf");
  EXPECT_EQ(controller->currentSheet(), nullptr);
  EXPECT_EQ(printErrors(), (std::vector<std::string>{kAbortedText, kAbortedText}));
  EXPECT_EQ(opened,
            (std::vector<std::string>{downloads + "/doc (1).pdf", downloads + "/doc (2).pdf"}));
  EXPECT_EQ(halvane::test::readFile(downloads + "/doc (1).pdf"), kPdf);
  EXPECT_EQ(halvane::test::readFile(downloads + "/doc (2).pdf"), kPdf);
  EXPECT_EQ(halvane::test::readFile(downloads + "/doc.pdf"), "the user's own file");
}

TEST_F(PrintTest, DoNotAskAgainCountsOnlyAfterAnOk) {
  cups({"Office", "Lab"}, "Office");
  document("one.pdf", kPdf + "one");
  document("two.pdf", kPdf + "two");
  announce("one.pdf");
  answer(2, true, /*ok=*/false);  // cancelled: nothing printed, nothing remembered
  EXPECT_FALSE(controller->hasRememberedChoice());
  EXPECT_TRUE(opened.empty());

  announce("one.pdf");
  // Lab is not the default, so output there shows that the sheet's selection was used and later
  // remembered.
  controller->currentSheet()->printerList()->setCurrentText("Lab");
  answer(0, true);
  EXPECT_EQ(queueOutput("Lab"), kPdf + "one");
  // Without this, the next queueOutput would find the first job's file at once and could read the
  // old bytes.
  fs::remove(cupsDir.path() + "/out/Lab.out");

  announce("two.pdf");  // no sheet: straight to the remembered printer
  EXPECT_EQ(controller->currentSheet(), nullptr);
  EXPECT_EQ(queueOutput("Lab"), kPdf + "two");
  // Three announcements give two messages: the cancelled one posted none.
  EXPECT_EQ(printErrors(), (std::vector<std::string>{kStartedText, kStartedText}));
}

TEST_F(PrintTest, ARefusedJobOpensTheDocumentInsteadOfClaimingItPrints) {
  // The queue is listed and can be chosen, but refuses jobs, so the failure shows only when the
  // job is sent.
  cups({"Jammed", "Lab"}, "Jammed", {"Jammed"});
  document("doc.pdf");
  announce("doc.pdf");
  answer(0, false);
  EXPECT_EQ(printErrors(), std::vector<std::string>{kAbortedText});
  EXPECT_EQ(opened, std::vector<std::string>{downloads + "/doc.pdf"});
  EXPECT_EQ(halvane::test::readFile(downloads + "/doc.pdf"), kPdf);
}

TEST_F(PrintTest, EachSheetPrintsItsOwnDocument) {
  cups({"Office", "Lab"}, "Office");
  document("first.pdf", kPdf + "first");
  document("second.pdf", kPdf + "second");
  announce("first.pdf");
  // The second announcement replaces currentSheet(), so the first sheet has to be held here; the
  // QPointer turns null if that announcement deletes it.
  QPointer<HLVPrintSheet> first = controller->currentSheet();
  announce("second.pdf");
  ASSERT_TRUE(first);
  first->accept();
  settle();
  EXPECT_EQ(queueOutput("Office"), kPdf + "first");
  ASSERT_NE(controller->currentSheet(), nullptr);
  answer(1, false);
  EXPECT_EQ(printing->dialogDocuments, std::vector<std::string>{kPdf + "second"});
}

TEST_F(PrintTest, TheOrganisationEditionPrintsFromTheFolderItUses) {
  cups({"Office", "Lab"}, "Office");
  // Switched after the controller was built, so the folder has to be worked out for each document.
  // The same name lies in both folders with different endings, and the printed bytes tell which
  // was read.
  HLVViewerAppInitializer::sharedHLVViewerAppInitializer().setIsOrdane(true);
  const std::string organisation =
      platform::Paths::resolve("/Library/Application Support/HLVViewForMac");
  fs::create_directories(organisation);
  std::ofstream(organisation + "/doc.pdf", std::ios::binary) << kPdf << "organisation";
  document("doc.pdf", kPdf + "other edition");
  announce("doc.pdf");
  answer(0, false);
  EXPECT_EQ(queueOutput("Office"), kPdf + "organisation");
}

TEST_F(PrintTest, NamesThatAreNotOneFileAndFilesThatAreNotDocumentsDoNothing) {
  cups({"Halvane_Printer"});
  document("doc.pdf");
  fs::create_directories(folder() + "/dir.pdf");
  // The target is a good PDF in the same folder, so being a link is the one reason to refuse it.
  fs::create_symlink(folder() + "/doc.pdf", folder() + "/link.pdf");
  // The explicit length 3 keeps the zero byte inside the last name; from a plain literal the
  // string would be just "a".
  const std::vector<std::string> names = {"../x", "",           ".",
                                          "..",   "a/b",        "/etc/passwd",
                                          std::string("a\0b", 3)};
  for (const std::string& name : names)
    announce(name);
  // A bad name is dropped without a message to the host, unlike the three below, whose names are
  // fine and whose files cannot be opened as documents.
  EXPECT_TRUE(printErrors().empty());
  for (const char* name : {"missing.pdf", "dir.pdf", "link.pdf"})
    announce(name);
  // Told that nothing prints here; but nothing that is not a document of its own opens.
  EXPECT_EQ(printErrors().size(), 3u);
  EXPECT_TRUE(opened.empty());
  EXPECT_TRUE(fs::is_empty(downloads));
}

// Whatever the host names its document and whatever it holds, only a PDF is opened, as
// "<base>.pdf" in Downloads and by the PDF application; the rest is refused with a message.
TEST_F(PrintTest, OnlyAPdfIsOpenedWhateverItsNameAndAsAPdf) {
  cups({"Halvane_Printer"});
  struct Case {
    const char* name;
    std::string bytes;
    const char* copy;  // nullptr: refused
  };
  // A good PDF gets through under each of these names, with its extension replaced: run.jar
  // becomes run.pdf, noextension gains .pdf. evil.pdf shows that the name alone is not enough,
  // short.pdf stops after four characters of the header, and late.pdf has a space before it.
  const Case cases[] = {
      {"doc.pdf", kPdf, "doc.pdf"},
      {"run.jar", kPdf, "run.pdf"},
      {"launch.desktop", kPdf, "launch.pdf"},
      {"page.html", kPdf, "page.pdf"},
      {"noextension", kPdf, "noextension.pdf"},
      {"evil.desktop", "[Desktop Entry]\nType=Application\nExec=sh -c id\n", nullptr},
      {"evil.pdf", "[Desktop Entry]\nType=Application\nExec=sh -c id\n", nullptr},
      {"page.html", "<html><script>alert(1)</script></html>", nullptr},
      {"letter.docx", std::string("PK\x03\x04", 4) + "word/document.xml", nullptr},
      {"tool.jar", std::string("PK\x03\x04", 4) + "META-INF/MANIFEST.MF", nullptr},
      {"short.pdf", "%PDF", nullptr},
      {"empty.pdf", "", nullptr},
      {"late.pdf", " %PDF-1.4\n", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.bytes.substr(0, 8));
    // Leftover copies would make the is_empty check fail and could force a number into the next
    // copy's name.
    for (const auto& entry : fs::directory_iterator(downloads))
      fs::remove(entry.path());
    opened.clear();
    // The alert count runs on through the loop, so each case compares with its own start.
    const std::size_t messages = alerts->count();
    document(c.name, c.bytes);
    announce(c.name);
    if (c.copy) {
      const std::string copy = downloads + "/" + c.copy;
      EXPECT_EQ(opened, std::vector<std::string>{copy});
      EXPECT_EQ(halvane::test::readFile(copy), c.bytes);
      EXPECT_EQ(alerts->count(), messages);
    } else {
      EXPECT_TRUE(opened.empty());
      EXPECT_TRUE(fs::is_empty(downloads));
      EXPECT_EQ(alerts->count(), messages + 1) << "the user is told";
    }
  }
}

// The other ways to print take only a PDF too, and the host's side hears each refusal.
TEST_F(PrintTest, ThePrinterAndThePrintDialogTakeOnlyAPdf) {
  cups({"Office", "Lab"}, "Office");
  document("page.html", "<html><img src=x></html>");
  // One file is sent through options 0, 1 and 2, one sheet each; the box is left unticked so that
  // the next announcement asks again.
  announce("page.html");
  answer(0, false);
  announce("page.html");
  answer(1, false);
  announce("page.html");
  answer(2, false);
  EXPECT_FALSE(fs::exists(cupsDir.path() + "/out/Office.out"));
  EXPECT_TRUE(printing->dialogDocuments.empty());
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(printErrors(), (std::vector<std::string>{kAbortedText, kAbortedText, kAbortedText}));
  EXPECT_EQ(alerts->count(), 3u);
}

// The print server is asked on the controller's worker: while it has not answered, the
// main thread goes on and no sheet is up; its answer then brings the sheet.
TEST_F(PrintTest, ThePrinterListIsNotAskedForOnTheMainThread) {
  cups({"Office", "Lab"}, "Office");
  document("doc.pdf");
  class HeldPrinting : public DialogRecordingPrinting {
   public:
    // Can be set once only, so this class allows a single printers() call; a second would throw.
    std::promise<void> asked;
    std::shared_future<void> release;
    std::thread::id askedOn;
    std::optional<std::vector<Printer>> printers() override {
      askedOn = std::this_thread::get_id();
      asked.set_value();
      // Keeps the worker inside the call until the test sets go, standing for a server slow to
      // answer.
      release.wait();
      return DialogRecordingPrinting::printers();
    }
  };
  std::promise<void> go;
  auto held = std::make_shared<HeldPrinting>();
  held->release = go.get_future().share();
  platform::ui::Printing::setShared(held);
  std::future<void> asked = held->asked.get_future();
  // announce() cannot be used here: it settles, and that would wait for a worker that is itself
  // waiting for go.
  platform::notify::Notification n;
  n.name = "remotePrint";
  n.userInfo = PropertyList::dict();
  n.userInfo.set("FILE_NAME", PropertyList("doc.pdf"));
  controller->printTheRemoteDoc(n);  // returns although the server has not answered
  asked.wait();
  EXPECT_NE(held->askedOn, std::this_thread::get_id());
  EXPECT_EQ(controller->currentSheet(), nullptr);
  go.set_value();
  settle();
  ASSERT_NE(controller->currentSheet(), nullptr);
  EXPECT_EQ(controller->currentSheet()->printerList()->count(), 2);
}

}  // namespace
}  // namespace session::printing
