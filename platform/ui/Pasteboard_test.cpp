/*
 * Checks two pasteboards: the one over Qt's clipboard and the one held in memory. The Qt tests
 * write through the board and read back through QClipboard, or the other way round, so they cover
 * what other programs would see as well as what the board reports. The Qt clipboard is shared by
 * the whole process, so the fixture empties it around each test. Lazy offers and reads are
 * followed with counters and a queue of posted functions, which show when work happens and not
 * just its result.
 */
#include "platform/ui/Pasteboard.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>
#include <algorithm>
#include <functional>
#include <optional>

namespace platform::ui {
namespace {

constexpr const char* kMarker = "application/x-test-marker";

std::vector<std::uint8_t> data(const std::string& s) {
  // The iterators pick the range constructor, so the bytes carry no terminating zero.
  return {s.begin(), s.end()};
}

class QtPasteboardTest : public ::testing::Test {
 protected:
  // Contents left by an earlier test would otherwise show up in the item counts and types.
  void SetUp() override { board->clearContents(); }
  void TearDown() override { board->clearContents(); }
  std::shared_ptr<Pasteboard> board = makeQtPasteboard();
};

TEST_F(QtPasteboardTest, EmptyClipboardHasNoItems) {
  EXPECT_TRUE(board->itemTypes().empty());
}

TEST_F(QtPasteboardTest, OneItemKeepsAllItsTypes) {
  board->writeItems({{{kMarker, data("/tmp/placeholder")}, {"text/plain", data("hello")}}});
  const auto items = board->itemTypes();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_NE(std::find(items[0].begin(), items[0].end(), kMarker), items[0].end());
  // Read through Qt and not the board, to see the bytes that a pasting program gets.
  const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
  EXPECT_EQ(mime->data(kMarker), QByteArray("/tmp/placeholder"));
  EXPECT_EQ(mime->text(), QStringLiteral("hello"));

  board->clearContents();
  EXPECT_TRUE(board->itemTypes().empty());
}

TEST_F(QtPasteboardTest, SeveralCopiedFilesAreSeveralItems) {
  // As a file manager puts them: one data object with a list of URLs.
  auto* mime = new QMimeData;
  mime->setUrls({QUrl("file:///tmp/a"), QUrl("file:///tmp/b"), QUrl("file:///tmp/c")});
  // The clipboard takes ownership of the mime object, so the test doesn't delete it.
  QGuiApplication::clipboard()->setMimeData(mime);
  EXPECT_EQ(board->itemTypes().size(), 3u);

  // Items written together come back as as many items.
  board->writeItems({{{kMarker, data("x")}, {"text/uri-list", data("file:///tmp/a\r\n")}},
                     {{"text/uri-list", data("file:///tmp/b\r\n")}}});
  const auto items = board->itemTypes();
  // An assert and not an expect, because items[0] is indexed next.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_NE(std::find(items[0].begin(), items[0].end(), kMarker), items[0].end());
}

TEST_F(QtPasteboardTest, ChangesAreCountedWhoeverMakesThem) {
  const std::int64_t before = board->changeCount();
  board->writeItems({{{"text/plain", data("ours")}}});
  EXPECT_GT(board->changeCount(), before);
  // Taken again after our own write, so the next comparison measures the foreign copy alone.
  const std::int64_t afterOurs = board->changeCount();
  // Another program's copy, as the desktop clipboard reports it.
  auto* mime = new QMimeData;
  mime->setText(QStringLiteral("theirs"));
  QGuiApplication::clipboard()->setMimeData(mime);
  EXPECT_GT(board->changeCount(), afterOurs);
  EXPECT_EQ(board->dataForType("text/plain")->toVector(), data("theirs"));
  EXPECT_FALSE(board->dataForType("text/html"));
}

TEST_F(QtPasteboardTest, FilePathsAreTheLocalUrlsOfTheList) {
  board->writeItems({{{"text/uri-list",
                       data("# comment\r\nfile:///tmp/a%20b\r\nhttp://example.invalid/x\r\n"
                            "file:///tmp/%C3%A9\r\n")}}});
  // Of the four lines, the "#" comment and the http URL are dropped. In the other two the escapes
  // are decoded: %20 becomes a space and %C3%A9 the two UTF-8 bytes C3 A9.
  EXPECT_EQ(board->filePaths(), (std::vector<std::string>{"/tmp/a b", "/tmp/\xC3\xA9"}));
  // Plain text that looks like a file URL gives no path; only the URL list type counts.
  board->writeItems({{{"text/plain", data("file:///tmp/a")}}});
  EXPECT_TRUE(board->filePaths().empty());
}

TEST_F(QtPasteboardTest, ALazyOfferListsItsTypesAndMakesDataOnlyWhenAsked) {
  int calls = 0;
  board->offerLazily({"text/uri-list", "x-special/gnome-copied-files"},
                     [&](const std::string& type) {
                       ++calls;
                       return data(type == "text/uri-list" ? "file:///tmp/p1\r\nfile:///tmp/p2\r\n"
                                                           : "copy\nfile:///tmp/p1");
                     },
                     {{kMarker, data("offer")}});
  const auto items = board->itemTypes();
  ASSERT_EQ(items.size(), 1u) << "listed as one item, its URLs not counted";
  for (const char* type : {"text/uri-list", "x-special/gnome-copied-files", kMarker})
    EXPECT_NE(std::find(items[0].begin(), items[0].end(), type), items[0].end()) << type;
  // Must stand before the first data read below: listing types alone may not run the provider.
  EXPECT_EQ(calls, 0);
  // A program that pastes gets the provider's bytes.
  const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
  EXPECT_EQ(mime->data("x-special/gnome-copied-files"), QByteArray("copy\nfile:///tmp/p1"));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(board->filePaths(), (std::vector<std::string>{"/tmp/p1", "/tmp/p2"}));
  // The marker's bytes were handed over with the offer, not made by the provider.
  EXPECT_EQ(mime->data(kMarker), QByteArray("offer"));
}

// A read reports through its post, never inside the call, with the bytes of the wanted types
// only; a cancelled read never reports.
TEST_F(QtPasteboardTest, AReadReportsLaterWithTheWantedBytesOnly) {
  board->writeItems({{{"text/plain", data("words")}, {"text/html", data("<b>words</b>")}}});
  // Stands in for an event loop: posted functions wait here until the test runs them.
  std::vector<std::function<void()>> posted;
  std::optional<PasteboardContents> found;
  int reports = 0;
  auto request = [&] {
    PasteboardReadRequest r;
    // Asks for one type that is on the board and one that isn't, and leaves out text/html, which
    // is.
    r.wanted = [](const std::vector<std::string>&) {
      return std::vector<std::string>{"text/plain", "image/png"};
    };
    r.done = [&](std::optional<PasteboardContents> contents) {
      ++reports;
      found = std::move(contents);
    };
    r.post = [&](std::function<void()> fn) { posted.push_back(std::move(fn)); };
    return r;
  };
  board->readContents(request());
  // Cancelled after the read was started but before its posted function runs. Both reads still
  // post, hence two entries, and the cancelled one does nothing when run.
  board->readContents(request())->cancel();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(reports, 0);
  for (auto& fn : posted)
    fn();
  EXPECT_EQ(reports, 1);
  ASSERT_TRUE(found);
  // The type list names everything offered, even a type whose bytes weren't wanted.
  EXPECT_NE(std::find(found->types.begin(), found->types.end(), "text/html"), found->types.end());
  ASSERT_NE(found->find("text/plain"), nullptr);
  EXPECT_EQ(found->find("text/plain")->toVector(), data("words"));
  EXPECT_EQ(found->find("text/html"), nullptr) << "not wanted";
  EXPECT_EQ(found->find("image/png"), nullptr) << "not there";
  EXPECT_TRUE(board->holdsOwnContents());
}

TEST(MemoryPasteboardTest, ALazyOfferCallsItsProviderOnRead) {
  MemoryPasteboard board;
  board.offerLazily({"text/plain"}, [](const std::string&) { return data("made"); },
                    {{kMarker, data("m")}});
  EXPECT_EQ(board.providerCalls(), 0);
  ASSERT_EQ(board.itemTypes().size(), 1u);
  EXPECT_EQ(board.dataForType("text/plain")->toVector(), data("made"));
  EXPECT_EQ(board.dataForType(kMarker)->toVector(), data("m"));
  // Two types were read but only text/plain came from the provider, so the count is one.
  EXPECT_EQ(board.providerCalls(), 1);
  const auto count = board.changeCount();
  board.writeItems({{{"text/plain", data("x")}}});
  EXPECT_EQ(board.changeCount(), count + 1);
}

TEST(MemoryPasteboardTest, HoldsWhatWasWrittenUntilCleared) {
  MemoryPasteboard board;
  board.writeItems({{{kMarker, data("x")}}, {{"text/plain", data("y")}}});
  EXPECT_EQ(board.itemTypes(), (std::vector<std::vector<std::string>>{{kMarker}, {"text/plain"}}));
  board.clearContents();
  EXPECT_TRUE(board.itemTypes().empty());
  // This board is made fresh without the fixture, so the one clear above is the only one counted.
  EXPECT_EQ(board.clears(), 1);
}

}  // namespace
}  // namespace platform::ui
