#include "platform/ui/Pasteboard.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>
#include <algorithm>

namespace platform::ui {
namespace {

constexpr const char* kMarker = "application/x-test-marker";

std::vector<std::uint8_t> data(const std::string& s) {
  return {s.begin(), s.end()};
}

class QtPasteboardTest : public ::testing::Test {
 protected:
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
  QGuiApplication::clipboard()->setMimeData(mime);
  EXPECT_EQ(board->itemTypes().size(), 3u);

  // Items written together come back as as many items.
  board->writeItems({{{kMarker, data("x")}, {"text/uri-list", data("file:///tmp/a\r\n")}},
                     {{"text/uri-list", data("file:///tmp/b\r\n")}}});
  const auto items = board->itemTypes();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_NE(std::find(items[0].begin(), items[0].end(), kMarker), items[0].end());
}

TEST(MemoryPasteboardTest, HoldsWhatWasWrittenUntilCleared) {
  MemoryPasteboard board;
  board.writeItems({{{kMarker, data("x")}}, {{"text/plain", data("y")}}});
  EXPECT_EQ(board.itemTypes(), (std::vector<std::vector<std::string>>{{kMarker}, {"text/plain"}}));
  board.clearContents();
  EXPECT_TRUE(board.itemTypes().empty());
  EXPECT_EQ(board.clears(), 1);
}

}  // namespace
}  // namespace platform::ui
