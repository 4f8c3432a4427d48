#include "platform/ui/SelectionReader.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QTimer>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/TestSupport.h"

namespace platform::ui {
namespace selection_test {

using platform::dispatch::Clock;
using platform::dispatch::VirtualClock;

// An X server of the test's own; ":N", or empty when none could be had.
std::string startXvfb(pid_t& pid) {
  std::mt19937 rng(std::random_device{}());
  for (int tries = 0; tries < 20; ++tries) {
    const int number = std::uniform_int_distribution<int>(1000, 29999)(rng);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
      return {};
    pid = halvane::test::spawnEndingWithThisProgram(
        {"/usr/bin/Xvfb", ":" + std::to_string(number), "-displayfd", "3", "-screen", "0",
         "320x240x24", "-nolisten", "tcp", "-noreset"},
        {"PATH=/usr/bin:/bin"}, {{fds[1], 3}});
    close(fds[1]);
    std::string line;
    char c = 0;
    // Written once the server takes clients; nothing (end of file) when it gave up.
    while (pid > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
      line += c;
    close(fds[0]);
    if (pid > 0 && line == std::to_string(number))
      return ":" + line;
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  return {};
}

xcb_atom_t intern(xcb_connection_t* c, const std::string& name) {
  auto* reply = xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr);
  const xcb_atom_t atom = reply ? reply->atom : XCB_NONE;
  std::free(reply);
  return atom;
}

// A program that owns the clipboard, on a connection and thread of its own. It answers with
// its offers (in INCR pieces of `piece` bytes when larger than that), or never answers at all.
class TestOwner {
 public:
  struct Offer {
    std::string target;
    std::string bytes;
  };

  TestOwner(const std::string& display,
            bool answers,
            std::vector<Offer> offers,
            std::size_t piece = 64 * 1024)
      : answers_(answers), offers_(std::move(offers)), piece_(piece) {
    // Xvfb now and then refuses a client for a moment while others come and go.
    for (int attempt = 0; attempt < 5; ++attempt) {
      c_ = xcb_connect(display.c_str(), nullptr);
      if (!xcb_connection_has_error(c_))
        break;
      xcb_disconnect(c_);
      c_ = nullptr;
    }
    if (!c_)
      return;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    window_ = xcb_generate_id(c_);
    xcb_create_window(c_, 0, window_, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    clipboard_ = intern(c_, "CLIPBOARD");
    targets_ = intern(c_, "TARGETS");
    incr_ = intern(c_, "INCR");
    for (const Offer& offer : offers_)
      atoms_[intern(c_, offer.target)] = &offer;
    xcb_set_selection_owner(c_, window_, clipboard_, XCB_CURRENT_TIME);
    auto* owner =
        xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, clipboard_), nullptr);
    owns_ = owner && owner->owner == window_;
    std::free(owner);
    thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
  }
  ~TestOwner() {
    if (thread_.joinable()) {
      thread_.request_stop();
      thread_.join();
    }
    if (c_)
      xcb_disconnect(c_);
  }
  bool owns() const { return owns_; }
  int requests() const { return requests_.load(); }
  // The size an INCR answer announces (0: the true one); an owner may announce less.
  void announce(std::uint32_t size) { announced_.store(size); }

 private:
  struct Transfer {
    xcb_atom_t type;
    const std::string* bytes;
    std::size_t sent = 0;
    bool ended = false;
  };

  void notify(const xcb_selection_request_event_t& request, xcb_atom_t property) {
    // An event goes out as 32 bytes, more than the notification's own fields.
    alignas(xcb_selection_notify_event_t) char buffer[32] = {};
    auto* event = reinterpret_cast<xcb_selection_notify_event_t*>(buffer);
    event->response_type = XCB_SELECTION_NOTIFY;
    event->time = request.time;
    event->requestor = request.requestor;
    event->selection = request.selection;
    event->target = request.target;
    event->property = property;
    xcb_send_event(c_, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, buffer);
  }

  void answer(const xcb_selection_request_event_t& request) {
    const xcb_atom_t property = request.property ? request.property : request.target;
    if (request.target == targets_) {
      std::vector<xcb_atom_t> list{targets_};
      for (const auto& [atom, offer] : atoms_)
        list.push_back(atom);
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_ATOM, 32,
                          static_cast<std::uint32_t>(list.size()), list.data());
      notify(request, property);
      return;
    }
    const auto offer = atoms_.find(request.target);
    if (offer == atoms_.end()) {
      notify(request, XCB_NONE);
      return;
    }
    const std::string& bytes = offer->second->bytes;
    if (bytes.size() <= piece_) {
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, request.requestor, property, request.target, 8,
                          static_cast<std::uint32_t>(bytes.size()), bytes.data());
      notify(request, property);
      return;
    }
    // In pieces: each one once the reader deleted the one before.
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(c_, request.requestor, XCB_CW_EVENT_MASK, &events);
    const std::uint32_t size =
        announced_.load() ? announced_.load() : static_cast<std::uint32_t>(bytes.size());
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, request.requestor, property, incr_, 32, 1,
                        &size);
    transfers_[{request.requestor, property}] = Transfer{request.target, &bytes};
    notify(request, property);
  }

  void next(const xcb_property_notify_event_t& deleted) {
    const auto found = transfers_.find({deleted.window, deleted.atom});
    if (found == transfers_.end() || deleted.state != XCB_PROPERTY_DELETE)
      return;
    Transfer& t = found->second;
    if (t.ended) {
      transfers_.erase(found);
      return;
    }
    const std::size_t length = std::min(piece_, t.bytes->size() - t.sent);
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, deleted.window, deleted.atom, t.type, 8,
                        static_cast<std::uint32_t>(length), t.bytes->data() + t.sent);
    t.sent += length;
    t.ended = length == 0;
  }

  void serve(const std::stop_token& stop) {
    while (!stop.stop_requested()) {
      while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
        const int kind = event->response_type & 0x7F;
        if (kind == XCB_SELECTION_REQUEST) {
          ++requests_;
          if (answers_)
            answer(*reinterpret_cast<xcb_selection_request_event_t*>(event));
        } else if (kind == XCB_PROPERTY_NOTIFY) {
          next(*reinterpret_cast<xcb_property_notify_event_t*>(event));
        }
        std::free(event);
        xcb_flush(c_);
      }
      if (xcb_connection_has_error(c_))
        return;
      pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
      ::poll(&fd, 1, 20);
    }
  }

  xcb_connection_t* c_ = nullptr;
  xcb_window_t window_ = 0;
  xcb_atom_t clipboard_ = 0, targets_ = 0, incr_ = 0;
  bool answers_;
  std::vector<Offer> offers_;
  std::size_t piece_;
  std::map<xcb_atom_t, const Offer*> atoms_;
  std::map<std::pair<xcb_window_t, xcb_atom_t>, Transfer> transfers_;
  bool owns_ = false;
  std::atomic<int> requests_{0};
  std::atomic<std::uint32_t> announced_{0};
  std::jthread thread_;
};

std::vector<std::uint8_t> vec(const std::string& s) {
  return {s.begin(), s.end()};
}

class SelectionReaderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { display_ = startXvfb(server_); }
  static void TearDownTestSuite() {
    if (server_ > 0) {
      kill(server_, SIGTERM);
      waitpid(server_, nullptr, 0);
    }
  }
  void SetUp() override {
    ASSERT_FALSE(display_.empty()) << "no X server could be started";
    previous_ = Clock::sharedHandle();
    Clock::setShared(clock);
  }
  void TearDown() override { Clock::setShared(previous_); }

  // A read whose result lands on the GUI thread's loop.
  struct Result {
    bool done = false;
    std::optional<PasteboardContents> contents;
  };
  std::shared_ptr<PasteboardRead> read(SelectionReader& reader,
                                       std::shared_ptr<Result> result,
                                       std::vector<std::string> wanted = {}) {
    PasteboardReadRequest request;
    request.wanted = [wanted](const std::vector<std::string>&) { return wanted; };
    request.done = [result](std::optional<PasteboardContents> contents) {
      result->done = true;
      result->contents = std::move(contents);
    };
    request.post = [](std::function<void()> fn) {
      QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
    };
    return reader.read(std::move(request));
  }

  // Runs the GUI thread's loop until done holds (a bounded wait for what never comes).
  static bool spinUntil(const std::function<bool()>& done) {
    return halvane::test::waitFor([&] {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      return done();
    });
  }

  static std::string display_;
  static pid_t server_;
  std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
  std::shared_ptr<Clock> previous_;
};

std::string SelectionReaderTest::display_;
pid_t SelectionReaderTest::server_ = -1;

// The owner takes the clipboard and never answers: the GUI thread's loop keeps running the
// whole time, and once the bound has passed on the clock the read ends with no contents.
TEST_F(SelectionReaderTest, AnOwnerThatNeverAnswersHoldsUpNeitherTheGuiThreadNorTheNextRead) {
  TestOwner silent(display_, false, {{"UTF8_STRING", "never"}});
  ASSERT_TRUE(silent.owns());
  SelectionReader reader(display_, std::chrono::seconds(2));
  ASSERT_TRUE(reader.available());
  auto result = std::make_shared<Result>();
  read(reader, result, {"text/plain"});

  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(1);
  // The owner has the question, and the loop goes on turning while it keeps silent.
  ASSERT_TRUE(spinUntil([&] { return silent.requests() >= 1 && ticks >= 25; }));
  EXPECT_FALSE(result->done) << "no answer, and the bound has not passed on the clock";

  // The bound passes: no contents.
  ASSERT_TRUE(spinUntil([&] {
    clock->advance(std::chrono::seconds(2));
    return result->done;
  }));
  EXPECT_FALSE(result->contents.has_value());
  EXPECT_EQ(silent.requests(), 1) << "one question, TARGETS, and no more";
}

// A newer copy supersedes a read still waiting on a silent owner: the older one is dropped
// at once, without waiting out its bound, and never reports.
TEST_F(SelectionReaderTest, ACancelledReadGivesWayToTheNextAtOnce) {
  SelectionReader reader(display_, std::chrono::seconds(2));
  ASSERT_TRUE(reader.available());
  auto older = std::make_shared<Result>();
  std::optional<TestOwner> silent;
  silent.emplace(display_, false, std::vector<TestOwner::Offer>{{"UTF8_STRING", "old"}});
  ASSERT_TRUE(silent->owns());
  auto first = read(reader, older, {"text/plain"});
  ASSERT_TRUE(spinUntil([&] { return silent->requests() >= 1; }));

  TestOwner answering(display_, true, {{"UTF8_STRING", "new copy"}});
  ASSERT_TRUE(answering.owns());
  first->cancel();
  auto newer = std::make_shared<Result>();
  read(reader, newer, {"text/plain"});
  // The clock never moves: only the cancel can end the older read.
  ASSERT_TRUE(spinUntil([&] { return newer->done; }));
  EXPECT_FALSE(older->done) << "its result would have been posted before the newer one's";
  ASSERT_TRUE(newer->contents);
  EXPECT_EQ(newer->contents->find("text/plain")->toVector(), vec("new copy"));
}

// What an answering owner gives comes through as the toolkit hands it to the program,
// pieces of a large answer put together.
TEST_F(SelectionReaderTest, AnAnsweringOwnerGivesTheBytesWholeSmallOrInPieces) {
  std::string large(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < large.size(); ++i)
    large[i] = static_cast<char>('a' + (i * 7919) % 26);
  QImage picture(700, 500, QImage::Format_RGB32);
  std::mt19937 rng(7);
  for (int y = 0; y < picture.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
    for (int x = 0; x < picture.width(); ++x)
      line[x] = rng();
  }
  QByteArray pngBytes;
  QBuffer buffer(&pngBytes);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(picture.save(&buffer, "PNG"));
  const std::string png(pngBytes.constData(), static_cast<std::size_t>(pngBytes.size()));
  ASSERT_GT(png.size(), 1000000u);

  struct Case {
    const char* name;
    std::vector<TestOwner::Offer> offers;
    std::string wanted;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"UTF-8 text", {{"UTF8_STRING", "caf\xC3\xA9"}}, "text/plain", "caf\xC3\xA9"},
      {"Latin-1 text, its NUL dropped",
       {{"STRING", std::string("caf\xE9\0", 5)}},
       "text/plain",
       "caf\xC3\xA9"},
      {"UTF-16 HTML", {{"text/html", std::string("<\0b\0>\0", 6)}}, "text/html", "<b>"},
      {"large text in pieces", {{"UTF8_STRING", large}}, "text/plain", large},
      {"a PNG in pieces", {{"image/png", png}, {"UTF8_STRING", "alt"}}, "image/png", png},
  };
  SelectionReader reader(display_, std::chrono::seconds(2));
  ASSERT_TRUE(reader.available());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestOwner owner(display_, true, c.offers);
    ASSERT_TRUE(owner.owns());
    auto result = std::make_shared<Result>();
    read(reader, result, {c.wanted, "text/rtf"});
    ASSERT_TRUE(spinUntil([&] { return result->done; }));
    ASSERT_TRUE(result->contents);
    const auto& types = result->contents->types;
    EXPECT_NE(std::find(types.begin(), types.end(), c.wanted), types.end());
    EXPECT_EQ(std::find(types.begin(), types.end(), "text/rtf"), types.end());
    const PasteboardBytes* got = result->contents->find(c.wanted);
    ASSERT_NE(got, nullptr);
    EXPECT_TRUE(got->toVector() == vec(c.expected)) << got->size() << " bytes";
    EXPECT_EQ(result->contents->find("text/rtf"), nullptr) << "not offered, not read";
  }
}

// An answer longer than the cap, whole or in pieces, is left out and ends the read; one
// within it comes through, and the reader goes on to the next read.
TEST_F(SelectionReaderTest, AnAnswerPastTheCapIsLeftOut) {
  constexpr std::size_t kCap = 1024 * 1024;
  auto text = [](std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
      s[i] = static_cast<char>('a' + (i * 31) % 26);
    return s;
  };
  struct Case {
    const char* name;
    std::size_t size;
    std::size_t piece;       // larger than size: one whole property
    std::uint32_t announce;  // 0: the true size
    bool taken;
  };
  const Case cases[] = {
      {"whole, at the cap", kCap, 2 * kCap, 0, true},
      {"whole, past the cap", kCap + 1, 2 * kCap, 0, false},
      {"in pieces, at the cap", kCap, 64 * 1024, 0, true},
      {"in pieces, announced past the cap", 3 * kCap, 64 * 1024, 0, false},
      {"in pieces, announced small and sent past the cap", 3 * kCap, 64 * 1024, 1000, false},
  };
  SelectionReader reader(display_, std::chrono::seconds(2), kCap);
  ASSERT_TRUE(reader.available());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = text(c.size);
    {
      TestOwner owner(display_, true, {{"UTF8_STRING", bytes}, {"text/html", "<b>x</b>"}}, c.piece);
      ASSERT_TRUE(owner.owns());
      owner.announce(c.announce);
      auto result = std::make_shared<Result>();
      read(reader, result, {"text/plain", "text/html"});
      ASSERT_TRUE(spinUntil([&] { return result->done; }));
      ASSERT_TRUE(result->contents);
      const PasteboardBytes* got = result->contents->find("text/plain");
      if (c.taken) {
        ASSERT_NE(got, nullptr);
        EXPECT_TRUE(got->toVector() == vec(bytes)) << got->size() << " bytes";
        EXPECT_NE(result->contents->find("text/html"), nullptr);
      } else {
        EXPECT_EQ(got, nullptr) << got->size() << " bytes";
        EXPECT_EQ(result->contents->find("text/html"), nullptr) << "the read ended there";
      }
    }
    // The next copy reads as ever.
    TestOwner next(display_, true, {{"UTF8_STRING", "next copy"}});
    ASSERT_TRUE(next.owns());
    auto after = std::make_shared<Result>();
    read(reader, after, {"text/plain"});
    ASSERT_TRUE(spinUntil([&] { return after->done; }));
    ASSERT_TRUE(after->contents);
    ASSERT_NE(after->contents->find("text/plain"), nullptr);
    EXPECT_EQ(after->contents->find("text/plain")->toVector(), vec("next copy"));
  }
}

// Nobody owns the clipboard: an empty list at once.
TEST_F(SelectionReaderTest, AClipboardWithoutOwnerHoldsNothing) {
  {
    TestOwner gone(display_, true, {{"UTF8_STRING", "x"}});
    ASSERT_TRUE(gone.owns());
  }
  SelectionReader reader(display_, std::chrono::seconds(2));
  ASSERT_TRUE(reader.available());
  auto result = std::make_shared<Result>();
  read(reader, result, {"text/plain"});
  ASSERT_TRUE(spinUntil([&] { return result->done; }));
  ASSERT_TRUE(result->contents);
  EXPECT_TRUE(result->contents->types.empty()) << ::testing::PrintToString(result->contents->types);
  // No X display at all: a reader that reports no contents.
  SelectionReader none(":0.99999", std::chrono::seconds(2));
  EXPECT_FALSE(none.available());
}

}  // namespace selection_test
}  // namespace platform::ui
