/*
 * Checks ClearCustomDataFromPasteBoard through the general pasteboard, which each test replaces
 * before making the call. The table test installs a fresh in-memory board for each case and reads
 * back how often it was cleared and what is left on it. The second test makes the same call over
 * the Qt clipboard, which it fills and inspects directly.
 */
#include "session/engine/state/HLVViewerAppInitializer.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>

#include "platform/ui/Pasteboard.h"

namespace session {
namespace {

using platform::ui::MemoryPasteboard;
using platform::ui::Pasteboard;

constexpr const char* kMarker = HLVViewerAppInitializer::kCustomPasteboardType;

class ClearCustomDataTest : public ::testing::Test {
 protected:
  // The general pasteboard is static state, so a board left installed here would still be in place
  // for the next test.
  void TearDown() override { Pasteboard::setGeneral(nullptr); }
};

TEST_F(ClearCustomDataTest, ClearsOnlyOurOwnSingleItem) {
  struct Case {
    const char* name;
    std::vector<Pasteboard::Item> items;
    bool cleared;
  };
  // Items are counted, not types: the first case is one item with two types and is cleared. The
  // look-alike shares only part of the marker's text, so a loose match would fail here.
  const Case cases[] = {
      {"our item alone", {{{kMarker, {'p'}}, {"text/uri-list", {'f'}}}}, true},
      {"the user's text", {{{"text/plain", {'t'}}}}, false},
      {"two items, one of them ours", {{{kMarker, {'p'}}}, {{"text/plain", {'t'}}}}, false},
      {"a look-alike type", {{{"com.Ostrel.Pasteboard.other", {'p'}}}}, false},
      {"nothing", {}, false},
  };
  for (const auto& c : cases) {
    auto board = std::make_shared<MemoryPasteboard>();
    board->writeItems(c.items);
    Pasteboard::setGeneral(board);
    HLVViewerAppInitializer::ClearCustomDataFromPasteBoard();
    // For the empty board the size is 0 either way, so only the clear count shows that it was left
    // alone.
    EXPECT_EQ(board->clears(), c.cleared ? 1 : 0) << c.name;
    EXPECT_EQ(board->items().size(), c.cleared ? 0u : c.items.size()) << c.name;
  }
}

TEST_F(ClearCustomDataTest, WorksOnTheDesktopClipboard) {
  Pasteboard::setGeneral(platform::ui::makeQtPasteboard());
  QClipboard* clipboard = QGuiApplication::clipboard();

  auto* ours = new QMimeData;
  // The clipboard takes ownership in setMimeData, so the test never deletes these objects.
  ours->setData(kMarker, "/tmp/placeholder");
  clipboard->setMimeData(ours);
  HLVViewerAppInitializer::ClearCustomDataFromPasteBoard();
  const QMimeData* after = clipboard->mimeData();
  EXPECT_TRUE(after == nullptr || after->formats().isEmpty());

  clipboard->setText(QStringLiteral("the user's words"));
  HLVViewerAppInitializer::ClearCustomDataFromPasteBoard();
  EXPECT_EQ(clipboard->text(), QStringLiteral("the user's words"));

  // Our marker beside two copied files: two items, left alone.
  auto* mixed = new QMimeData;
  mixed->setData(kMarker, "/tmp/placeholder");
  mixed->setUrls({QUrl("file:///tmp/a"), QUrl("file:///tmp/b")});
  clipboard->setMimeData(mixed);
  HLVViewerAppInitializer::ClearCustomDataFromPasteBoard();
  ASSERT_NE(clipboard->mimeData(), nullptr);
  EXPECT_TRUE(clipboard->mimeData()->hasFormat(kMarker));
  // TearDown only resets the general pasteboard; the marker data would otherwise stay on the
  // clipboard itself.
  clipboard->clear();
}

}  // namespace
}  // namespace session
