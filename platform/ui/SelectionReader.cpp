#include "platform/ui/SelectionReader.h"

#include <poll.h>
#include <xcb/xcb.h>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainQueue.h"

namespace platform::ui {

namespace {

using platform::dispatch::Clock;

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using XcbPtr = std::unique_ptr<T, FreeDeleter>;

// One GetProperty asks for at most this many 32-bit units (4 MiB).
constexpr std::uint32_t kChunkUnits = 1u << 20;
constexpr int kConnectAttempts = 5;
// How often a wait looks at the clock and at a cancel.
constexpr int kSliceMs = 20;
constexpr const char* kUriListType = "text/uri-list";
constexpr const char* kMozUrl = "text/x-moz-url";
constexpr const char* kPlainText = "text/plain";

enum class Outcome { Answered, Refused, Silent, Cancelled, TooLarge };
enum class Taken { Whole, None, TooLarge };

void postResult(const PasteboardReadRequest& request,
          const std::shared_ptr<PasteboardRead>& read,
          std::optional<PasteboardContents> result) {
  auto run = [read, done = request.done, result = std::move(result)] {
    if (!read->cancelled() && done)
      done(result);
  };
  if (request.post)
    request.post(std::move(run));
  else
    platform::dispatch::MainQueue::shared().async(std::move(run));
}

// Sent as UTF-16 (with or without a byte-order mark), as some browsers send HTML and links.
bool looksUtf16(const std::string& data) {
  if (data.size() < 2)
    return false;
  const auto b0 = static_cast<unsigned char>(data[0]);
  const auto b1 = static_cast<unsigned char>(data[1]);
  return (b0 == 0xFF && b1 == 0xFE) || (b0 == 0xFE && b1 == 0xFF) || (b0 != 0 && b1 == 0) ||
         (b0 == 0 && b1 != 0);
}

QByteArray qbytes(const std::string& s) {
  return QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}

}  // namespace

struct SelectionReader::Impl {
  struct Job {
    PasteboardReadRequest request;
    std::shared_ptr<PasteboardRead> read;
  };

  xcb_connection_t* connection = nullptr;
  xcb_window_t root = 0;
  std::chrono::milliseconds bound;
  std::size_t maxBytes = 0;
  xcb_atom_t clipboard = 0, targets = 0, incr = 0, utf8 = 0, text = 0, property = 0;
  // The worker's own, once it runs.
  std::unordered_map<std::string, xcb_atom_t> atoms;
  std::unordered_map<xcb_atom_t, std::string> names;

  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Job> jobs;
  std::atomic<bool> stopping{false};
  std::thread worker;

  xcb_atom_t intern(const std::string& name) {
    if (const auto found = atoms.find(name); found != atoms.end())
      return found->second;
    const auto cookie =
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.c_str());
    XcbPtr<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection, cookie, nullptr));
    const xcb_atom_t atom = reply ? reply->atom : XCB_NONE;
    if (atom != XCB_NONE) {
      atoms[name] = atom;
      names[atom] = name;
    }
    return atom;
  }

  // Names of atoms, asked for together.
  void learnNames(const std::vector<xcb_atom_t>& list) {
    std::vector<std::pair<xcb_atom_t, xcb_get_atom_name_cookie_t>> asked;
    for (const xcb_atom_t atom : list) {
      if (atom != XCB_NONE && !names.count(atom))
        asked.emplace_back(atom, xcb_get_atom_name(connection, atom));
    }
    for (const auto& [atom, cookie] : asked) {
      XcbPtr<xcb_get_atom_name_reply_t> reply(xcb_get_atom_name_reply(connection, cookie, nullptr));
      if (!reply)
        continue;
      std::string name(xcb_get_atom_name_name(reply.get()),
                       static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get())));
      atoms.emplace(name, atom);
      names[atom] = std::move(name);
    }
  }

  std::string nameOf(xcb_atom_t atom) {
    learnNames({atom});
    const auto found = names.find(atom);
    return found == names.end() ? std::string() : found->second;
  }

  // The next event that match takes; the owner has the bound to send it.
  Outcome waitFor(const Job& job,
                  const std::function<bool(const xcb_generic_event_t&)>& match,
                  XcbPtr<xcb_generic_event_t>& out) {
    const auto clock = Clock::sharedHandle();
    const auto deadline = clock->elapsed() + bound;
    for (;;) {
      while (xcb_generic_event_t* raw = xcb_poll_for_event(connection)) {
        XcbPtr<xcb_generic_event_t> event(raw);
        if (match(*event)) {
          out = std::move(event);
          return Outcome::Answered;
        }
      }
      if (xcb_connection_has_error(connection))
        return Outcome::Silent;
      if (job.read->cancelled() || stopping.load())
        return Outcome::Cancelled;
      if (clock->elapsed() >= deadline)
        return Outcome::Silent;
      pollfd fd{xcb_get_file_descriptor(connection), POLLIN, 0};
      ::poll(&fd, 1, kSliceMs);
    }
  }

  // The whole value of the window's property, which is then deleted; None when it has none,
  // TooLarge (and nothing kept) when `held` bytes already taken and the value together would
  // pass maxBytes.
  Taken takeProperty(xcb_window_t window,
                     xcb_atom_t name,
                     std::string& out,
                     xcb_atom_t& type,
                     std::size_t held = 0) {
    out.clear();
    type = XCB_NONE;
    std::uint32_t offset = 0;
    Taken taken = Taken::Whole;
    for (;;) {
      const auto cookie = xcb_get_property(connection, 0, window, name, XCB_GET_PROPERTY_TYPE_ANY,
                                           offset, kChunkUnits);
      XcbPtr<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection, cookie, nullptr));
      if (!reply || reply->type == XCB_NONE)
        return Taken::None;
      type = reply->type;
      const auto length =
          static_cast<std::size_t>(std::max(xcb_get_property_value_length(reply.get()), 0));
      if (held > maxBytes || out.size() + length + reply->bytes_after > maxBytes - held) {
        out.clear();
        taken = Taken::TooLarge;
        break;
      }
      out.append(static_cast<const char*>(xcb_get_property_value(reply.get())), length);
      if (reply->bytes_after == 0)
        break;
      offset += static_cast<std::uint32_t>(length / 4);
    }
    xcb_delete_property(connection, window, name);
    xcb_flush(connection);
    return taken;
  }

  // Asks the owner for one target on our window and takes its answer, in pieces if it
  // sends it so.
  Outcome convert(const Job& job, xcb_window_t window, xcb_atom_t target, std::string& bytes) {
    bytes.clear();
    xcb_delete_property(connection, window, property);
    xcb_convert_selection(connection, window, clipboard, target, property, XCB_CURRENT_TIME);
    xcb_flush(connection);
    XcbPtr<xcb_generic_event_t> event;
    Outcome outcome = waitFor(
        job,
        [&](const xcb_generic_event_t& e) {
          if ((e.response_type & 0x7F) != XCB_SELECTION_NOTIFY)
            return false;
          const auto& n = reinterpret_cast<const xcb_selection_notify_event_t&>(e);
          return n.requestor == window && n.selection == clipboard;
        },
        event);
    if (outcome != Outcome::Answered)
      return outcome;
    const auto& notify = reinterpret_cast<const xcb_selection_notify_event_t&>(*event);
    if (notify.property == XCB_NONE)
      return Outcome::Refused;
    const xcb_atom_t answer = notify.property;
    xcb_atom_t type = XCB_NONE;
    const Taken taken = takeProperty(window, answer, bytes, type);
    if (taken == Taken::None)
      return Outcome::Refused;
    if (taken == Taken::TooLarge)
      return Outcome::TooLarge;
    if (type != incr)
      return Outcome::Answered;
    // The size the owner announces is at least what it will send.
    if (bytes.size() >= 4) {
      std::uint32_t announced = 0;
      std::memcpy(&announced, bytes.data(), 4);
      if (announced > maxBytes) {
        bytes.clear();
        return Outcome::TooLarge;
      }
    }
    // Deleting the INCR property (done) asks for the first piece; an empty piece ends it.
    bytes.clear();
    for (;;) {
      outcome = waitFor(
          job,
          [&](const xcb_generic_event_t& e) {
            if ((e.response_type & 0x7F) != XCB_PROPERTY_NOTIFY)
              return false;
            const auto& n = reinterpret_cast<const xcb_property_notify_event_t&>(e);
            return n.window == window && n.atom == answer && n.state == XCB_PROPERTY_NEW_VALUE;
          },
          event);
      if (outcome != Outcome::Answered)
        return outcome;
      std::string piece;
      const Taken next = takeProperty(window, answer, piece, type, bytes.size());
      if (next == Taken::None)
        continue;
      if (next == Taken::TooLarge) {
        bytes.clear();
        return Outcome::TooLarge;
      }
      if (piece.empty())
        return Outcome::Answered;
      bytes += piece;
    }
  }

  // The target that gives a type, as the toolkit picks it; none when not offered.
  xcb_atom_t targetFor(const std::string& type, const std::vector<xcb_atom_t>& offered) {
    auto has = [&](xcb_atom_t atom) {
      return atom != XCB_NONE && std::find(offered.begin(), offered.end(), atom) != offered.end();
    };
    if (type == kPlainText) {
      for (const xcb_atom_t atom : {utf8, xcb_atom_t(XCB_ATOM_STRING), text}) {
        if (has(atom))
          return atom;
      }
    }
    if (type == kUriListType) {
      for (const char* name : {kUriListType, kMozUrl}) {
        if (const xcb_atom_t atom = intern(name); has(atom))
          return atom;
      }
      return XCB_NONE;
    }
    const xcb_atom_t atom = intern(type);
    return has(atom) ? atom : XCB_NONE;
  }

  // The bytes of a type as the toolkit hands them to the program.
  std::string asDelivered(const std::string& type, xcb_atom_t target, std::string data) {
    if (type == kPlainText) {
      if (!data.empty() && data.back() == '\0')
        data.pop_back();
      if (target == utf8)
        return QString::fromUtf8(qbytes(data)).toUtf8().toStdString();
      if (target == XCB_ATOM_STRING || target == text)
        return QString::fromLatin1(qbytes(data)).toUtf8().toStdString();
    }
    if ((type == "text/html" || type == kUriListType) && data.size() > 1) {
      if (looksUtf16(data)) {
        std::u16string units(data.size() / 2, u'\0');
        std::memcpy(units.data(), data.data(), units.size() * 2);
        const QString decoded =
            QString::fromUtf16(units.data(), static_cast<qsizetype>(units.size()));
        if (type != kUriListType)
          return decoded.toUtf8().toStdString();
        std::string list;
        const bool moz = nameOf(target) == kMozUrl;
        for (const QStringView line : QStringView(decoded).split(u'\n')) {
          const QUrl url(line.trimmed().toString());
          if (!url.isValid())
            continue;
          list += url.toEncoded().toStdString() + "\r\n";
          if (moz)
            break;  // a link and its title: the link only
        }
        return list;
      }
      if (data.back() == '\0')
        data.pop_back();
    }
    return data;
  }

  // nullopt with cancelled false: the owner said nothing about its types in time.
  std::optional<PasteboardContents> readOn(const Job& job, xcb_window_t window, bool& cancelled) {
    std::string raw;
    Outcome outcome = convert(job, window, targets, raw);
    cancelled = outcome == Outcome::Cancelled;
    if (outcome == Outcome::Cancelled || outcome == Outcome::Silent)
      return std::nullopt;
    PasteboardContents contents;
    if (outcome == Outcome::Refused || outcome == Outcome::TooLarge)
      return contents;  // no owner, or one that lists nothing (or too much)
    std::vector<xcb_atom_t> offered(raw.size() / 4);
    std::memcpy(offered.data(), raw.data(), offered.size() * 4);
    learnNames(offered);
    for (const xcb_atom_t atom : offered) {
      std::string type;
      if (atom == XCB_NONE || atom == XCB_ATOM_PIXMAP || atom == XCB_ATOM_BITMAP)
        continue;
      if (atom == XCB_ATOM_STRING || atom == utf8 || atom == text)
        type = kPlainText;
      else
        type = nameOf(atom);
      if (type == kMozUrl)
        type = kUriListType;
      if (!type.empty() &&
          std::find(contents.types.begin(), contents.types.end(), type) == contents.types.end())
        contents.types.push_back(type);
    }
    const std::vector<std::string> wanted =
        job.request.wanted ? job.request.wanted(contents.types) : std::vector<std::string>();
    for (const std::string& type : wanted) {
      if (contents.data.count(type))
        continue;
      const xcb_atom_t target = targetFor(type, offered);
      if (target == XCB_NONE)
        continue;
      for (int attempt = 0; attempt < std::max(job.request.attempts, 1); ++attempt) {
        outcome = convert(job, window, target, raw);
        if (outcome == Outcome::Answered) {
          contents.data.emplace(
              type, PasteboardBytes([&] {
                const std::string delivered = asDelivered(type, target, std::move(raw));
                return std::vector<std::uint8_t>(delivered.begin(), delivered.end());
              }()));
          break;
        }
        if (outcome == Outcome::Cancelled) {
          cancelled = true;
          return std::nullopt;
        }
        // It stopped answering, or sent more than a message carries (the rest of which may
        // still be coming in pieces): what it gave so far.
        if (outcome == Outcome::Silent || outcome == Outcome::TooLarge)
          return contents;
      }
    }
    return contents;
  }

  void run(const Job& job) {
    if (job.read->cancelled())
      return;
    // A window of its own per read: an answer that comes after its read gave up goes to a
    // window that is gone and is never taken for the next read's.
    const xcb_window_t window = xcb_generate_id(connection);
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(connection, 0, window, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    bool cancelled = false;
    std::optional<PasteboardContents> result = readOn(job, window, cancelled);
    xcb_destroy_window(connection, window);
    xcb_flush(connection);
    // A reader going away (the program ending) reports nothing more.
    if (!cancelled && !stopping.load())
      postResult(job.request, job.read, std::move(result));
  }

  void loop() {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return stopping.load() || !jobs.empty(); });
        if (stopping.load())
          return;
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      run(job);
    }
  }
};

SelectionReader::SelectionReader(const std::string& display,
                                 std::chrono::milliseconds bound,
                                 std::size_t maxBytes)
    : impl_(std::make_unique<Impl>()) {
  impl_->bound = bound;
  impl_->maxBytes = maxBytes;
  int screenNumber = 0;
  xcb_connection_t* connection = nullptr;
  // A server busy taking other clients in and out now and then refuses one for a moment
  // (Xvfb does): a few tries at once.
  for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
    connection = xcb_connect(display.empty() ? nullptr : display.c_str(), &screenNumber);
    if (!xcb_connection_has_error(connection))
      break;
    xcb_disconnect(connection);
    connection = nullptr;
  }
  if (!connection)
    return;
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (int i = 0; i < screenNumber && screens.rem; ++i)
    xcb_screen_next(&screens);
  if (!screens.rem) {
    xcb_disconnect(connection);
    return;
  }
  impl_->connection = connection;
  impl_->root = screens.data->root;
  impl_->clipboard = impl_->intern("CLIPBOARD");
  impl_->targets = impl_->intern("TARGETS");
  impl_->incr = impl_->intern("INCR");
  impl_->utf8 = impl_->intern("UTF8_STRING");
  impl_->text = impl_->intern("TEXT");
  impl_->property = impl_->intern("_HALVANE_CLIPBOARD_READ");
  impl_->worker = std::thread([impl = impl_.get()] { impl->loop(); });
}

SelectionReader::~SelectionReader() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping.store(true);
  }
  impl_->wake.notify_all();
  if (impl_->worker.joinable())
    impl_->worker.join();
  if (impl_->connection)
    xcb_disconnect(impl_->connection);
}

bool SelectionReader::available() const {
  return impl_->connection != nullptr;
}

std::shared_ptr<PasteboardRead> SelectionReader::read(PasteboardReadRequest request) {
  auto read = std::make_shared<PasteboardRead>();
  // The main queue is the one of the thread that first asks for it: never this reader's.
  if (!request.post)
    platform::dispatch::MainQueue::shared();
  if (!available()) {
    postResult(request, read, std::nullopt);
    return read;
  }
  {
    std::lock_guard lock(impl_->mutex);
    impl_->jobs.push_back({std::move(request), read});
  }
  impl_->wake.notify_all();
  return read;
}

}  // namespace platform::ui
