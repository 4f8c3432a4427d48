/*
 * Checks the storyboard registry through small scenes whose widgets write down their own
 * awakening. The fixture points g_events at its own vector and sends the registry's log lines into
 * logLines, so a test can compare both the awakening order and the number of complaints. The
 * registry is shared by the whole process and keeps its boards, so each test declares a board name
 * of its own.
 */
#include "platform/ui/Storyboards.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <thread>

namespace platform::ui {
namespace {

// Must point at a live vector before any Part awakens, because awakeFromNib() writes through it
// without a check. SetUp and TearDown keep it in step with the fixture.
std::vector<std::string>* g_events = nullptr;

// Records, at its awakening, its name and the tag the factory gave it.
class Part : public QWidget, public NibAwakable {
 public:
  explicit Part(const char* name, QWidget* parent = nullptr) : QWidget(parent) {
    setObjectName(QLatin1String(name));
  }
  void awakeFromNib() override {
    // The tag is read at the moment of awakening, so one set too late would show as 0.
    g_events->push_back(objectName().toStdString() + ":" + std::to_string(property("tag").toInt()));
  }
};

class Pane : public Part {
 public:
  Pane() : Part("pane") {}
};

class StoryboardsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_events = &events;
    Storyboards::setLogSink([this](const std::string& line) { logLines.push_back(line); });
  }
  void TearDown() override {
    // The sink captured the fixture's this pointer, so it has to be removed before the fixture is
    // destroyed.
    Storyboards::setLogSink(nullptr);
    g_events = nullptr;
  }
  std::vector<std::string> events;
  std::vector<std::string> logLines;
};

TEST_F(StoryboardsTest, SceneIsAwakenedAfterItsTagsAreSet) {
  Storyboard& board = Storyboards::shared().declare("TestBoardA");
  board.registerScene("Pane", [] {
    auto pane = std::make_unique<Pane>();
    // Created before the field, so it is also the first to awaken; the parent owns both.
    auto* button = new Part("button", pane.get());
    auto* field = new Part("field", pane.get());
    new QLabel(pane.get());  // not awakable: skipped
    pane->setProperty("tag", 1);
    button->setProperty("tag", 703);
    field->setProperty("tag", 42);
    return std::unique_ptr<QWidget>(std::move(pane));
  });
  auto pane = Storyboards::shared().storyboard("TestBoardA")->instantiate<Pane>("Pane");
  ASSERT_NE(pane, nullptr);
  EXPECT_EQ(events, (std::vector<std::string>{"button:703", "field:42", "pane:1"}));
  EXPECT_TRUE(logLines.empty());
  // Each call builds a new controller.
  auto second = board.instantiateController("Pane");
  EXPECT_NE(second.get(), pane.get());
}

TEST_F(StoryboardsTest, UnknownNamesGiveNoControllerAndALogLine) {
  Storyboard& board = Storyboards::shared().declare("TestBoardB");
  // A plain QWidget, so the same scene serves as a success for instantiateController and as a
  // failed cast for instantiate<Pane>.
  board.registerScene("Known", [] { return std::make_unique<QWidget>(); });
  board.registerScene("Empty", [] { return std::unique_ptr<QWidget>(); });

  struct Case {
    const char* what;
    std::function<bool()> gaveNothing;
  };
  const std::vector<Case> cases = {
      {"unknown storyboard",
       [] { return Storyboards::shared().storyboard("NoSuchBoard") == nullptr; }},
      {"unknown identifier", [&] { return board.instantiateController("Unknown") == nullptr; }},
      {"identifier is case-sensitive",
       [&] { return board.instantiateController("known") == nullptr; }},
      {"no initial controller", [&] { return board.instantiateInitialController() == nullptr; }},
      {"factory made nothing", [&] { return board.instantiateController("Empty") == nullptr; }},
      {"another class", [&] { return board.instantiate<Pane>("Known") == nullptr; }},
  };
  for (const auto& c : cases) {
    // Cleared for each case, so the count of 1 below belongs to that case alone.
    logLines.clear();
    EXPECT_TRUE(c.gaveNothing()) << c.what;
    EXPECT_EQ(logLines.size(), 1u) << c.what;
  }
  logLines.clear();
  EXPECT_NE(board.instantiateController("Known"), nullptr);
  EXPECT_TRUE(logLines.empty());
}

TEST_F(StoryboardsTest, InitialControllerAndReplacedScenes) {
  Storyboard& board = Storyboards::shared().declare("TestBoardC");
  board.registerInitialController([] { return std::make_unique<Part>("first"); });
  board.registerInitialController([] { return std::make_unique<Part>("window"); });
  auto window = board.instantiateInitialController();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->objectName(), QStringLiteral("window"));
  // One event shows that the replaced factory did not run, as it would have added "first:0". The 0
  // comes from a tag that was not set: an invalid QVariant converts to 0.
  EXPECT_EQ(events, (std::vector<std::string>{"window:0"}));
}

TEST_F(StoryboardsTest, DeclaringFromManyThreadsGivesOneStoryboard) {
  std::vector<Storyboard*> seen(8, nullptr);
  {
    // The jthreads join at the end of this scope, so all eight slots are written before they are
    // read below. Each thread writes only its own element, which needs no lock.
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
      threads.emplace_back([&, i] { seen[i] = &Storyboards::shared().declare("TestBoardD"); });
  }
  for (Storyboard* board : seen)
    EXPECT_EQ(board, seen[0]);
  EXPECT_EQ(Storyboards::shared().storyboard("TestBoardD"), seen[0]);
  EXPECT_EQ(seen[0]->name(), "TestBoardD");
}

}  // namespace
}  // namespace platform::ui
