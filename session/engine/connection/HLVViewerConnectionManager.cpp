/*
 * Runs the viewer's side of a remote session at its centre: one shared manager holds the link to
 * the host, sends small messages on it, and owns the threads that work for it. Its version tests
 * decide which wire format and features a host gets. Setting a new link also creates a writer for
 * it; direct messages go through that writer, while larger writes take the reader's message lock.
 * Threads are kept in slots guarded by one mutex, and each is joined with that mutex released. The
 * destructor relies on a fixed order: observers, reconnection worker, threads, then the background
 * queue.
 */
#include "session/engine/connection/HLVViewerConnectionManager.h"

#include <pthread.h>
#include <QEvent>
#include <QWidget>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/notify/DistributedCenter.h"
#include "platform/store/PlistFile.h"
#include "platform/system/Paths.h"
#include "session/engine/EngineInternal.h"
#include "session/engine/connection/HLVConnectedHost.h"
#include "session/engine/connection/HLVConnectionDelegateLink.h"
#include "session/engine/state/HLVFeatureServices.h"
#include "platform/system/Settings.h"
#include "session/engine/state/HLVSessionReports.h"
#include "session/engine/state/HLVSessionWindow.h"
#include "session/engine/transport/HLVLinkWriter.h"
#include "session/engine/transport/HLVSocketReader.h"
#include "session/engine/util/HLVHelper.h"
#include "session/engine/util/HLVLogger.h"
#include "session/engine/util/HLVUserPrefManager.h"


namespace session {

namespace {
// Points at the newest manager; null before the first one is made and after the current one is
// destroyed.
std::atomic<HLVViewerConnectionManager*> gViewerConnectionManager{nullptr};
// Process-wide rather than a member, so the count carries over when one manager replaces another.
std::atomic<int> gReconnectCount{0};
std::atomic<bool> gIsGotData{false};

using engine::launchState;

// The version tests below compare this value as a plain integer, so thresholds of three and four
// digits mix: 7612 passes a test for at least 769.
std::int64_t hostVersion() {
  return HLVUserPrefManager::integerFormatOfVersion(launchState().versionOfHost());
}

std::int64_t hostOsVersion() {
  return HLVUserPrefManager::integerFormatOfVersion(launchState().hostOSVersion());
}

// Text fields of the record: NUL-terminated, zero-filled, cut to width minus one.
void putText(std::vector<std::uint8_t>& record,
             std::size_t offset,
             std::size_t width,
             const std::string& text) {
  // Copies at most width - 1 bytes and writes no terminator itself: the last byte of the field
  // stays zero only because the record starts zero-filled. A 200-byte text in a 128-byte field
  // keeps its first 127 bytes. A width of 0 would wrap around, so it must be at least 1.
  const std::size_t n = std::min(text.size(), width - 1);
  std::memcpy(record.data() + offset, text.data(), n);
}

// Forwards the main window's resizes to the manager.
class WindowWatch : public QObject {
 public:
  explicit WindowWatch(HLVViewerConnectionManager& manager) : manager_(manager) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The event is only observed: the base class filter returns false, so the window still handles
    // its own resize.
    if (event->type() == QEvent::Resize)
      manager_.windowDidResizeNotification();
    return QObject::eventFilter(watched, event);
  }

 private:
  HLVViewerConnectionManager& manager_;
};
}  // namespace

// The 100000 bytes of videoPacketBuff_ equal the initial maxPacketLen_ in the class; keep the two
// in step.
HLVViewerConnectionManager::HLVViewerConnectionManager()
    : videoPacketBuff_(100000), packetBuffer_(600000) {
  gViewerConnectionManager = this;
  auto& state = launchState();
  backgroundQueue_ =
      std::make_unique<platform::dispatch::SerialQueue>("com.halvane.imagegrabber.bgqueue");
  reconnectionQueue_ = std::make_unique<platform::dispatch::SerialQueue>("reconnection");

  if (state.isViewerLaunchedFromWeb()) {
    // A web launch takes the inactivity limit from this property list, any other launch from the
    // host preferences. When the list can't be read, the limit stays at its initial 0, the same
    // value a missing preference gives.
    const platform::store::PlistFile list(platform::Paths::resolve(
        platform::Paths::home() + "/Library/HLVWebLauncher/viewrlist.plist"));
    const auto read = list.read();
    if (read.status == platform::store::PlistFile::ReadStatus::Ok) {
      inACtivityTimeOut_ = read.root.get("inactivityTime").integerValue();
    }
  } else {
    inACtivityTimeOut_ =
        HLVUserPrefManager::sharedHLVUserPrefManager().hostPref().inactivityTimeOut().value_or(0);
  }
  HLVLogger::instanceViewer().logString("inactivityTime:" +
                                        std::to_string(inACtivityTimeOut_.load()));

  // The callbacks capture this, so every id is kept for the destructor to unregister.
  auto& distributed = platform::notify::DistributedCenter::shared();
  distributedObservers_.push_back(distributed.addObserver(
      "ftViewerClosed", [this](const platform::notify::Notification&) { ftViewerClosed(); }));
  distributedObservers_.push_back(distributed.addObserver(
      "passwordchangederror",
      [this](const platform::notify::Notification&) { doNecceseryAction(); }));
  distributedObservers_.push_back(distributed.addObserver(
      "ftLanFailed",
      [this](const platform::notify::Notification&) { ftLanFailedGoToTcpConnection(); }));

  if (HLVSessionWindow* window = state.hlvWindow()) {
    window->setMinimumSize(820, 590);
    // Qt does not take ownership of an event filter, so the manager keeps it alive in
    // windowWatch_.
    windowWatch_ = std::make_unique<WindowWatch>(*this);
    window->installEventFilter(windowWatch_.get());
  }
  HLVUserAccountManger::sharedHLVUserAccountManger().userLoggedInNamed(state.userName());
}

HLVViewerConnectionManager::~HLVViewerConnectionManager() {
  // Observers go first, so that no notification starts new work on a manager that is being taken
  // apart.
  for (auto id : distributedObservers_) {
    platform::notify::DistributedCenter::shared().removeObserver(id);
  }
  for (auto id : localObservers_)
    platform::notify::LocalCenter::shared().removeObserver(id);
  // Work queued on the worker may still use the threads below: finish it first.
  reconnectionQueue_.reset();
  {
    // All stop requests go out before the first join, so the threads wind down side by side
    // instead of one after another.
    std::lock_guard lock(threadsMutex_);
    for (std::jthread* t : {&connectionThread_, &firstConnectionThread_, &startDecodeThread_,
                            &sessionThread_, &registerThread_, &pasteboardThread_}) {
      t->request_stop();
    }
  }
  resetConnectionMakers();
  stopAndJoinSessionThreads();
  std::vector<std::jthread> rest;
  {
    // The threads are only moved out under the lock. They are joined by rest.clear() after it is
    // released, because a thread that is still finishing may need threadsMutex_ itself, for
    // example in startOneShot, and would otherwise deadlock with the join.
    std::lock_guard lock(threadsMutex_);
    rest.push_back(std::move(registerThread_));
    rest.push_back(std::move(pasteboardThread_));
    for (auto& t : oneShotThreads_)
      rest.push_back(std::move(t));
    oneShotThreads_.clear();
  }
  rest.clear();
  // backgroundQueue() dereferences this pointer without a null test, so the queue goes only after
  // the threads that could call it are joined.
  backgroundQueue_.reset();
  // The QPointer turns null when Qt has already deleted the banner, and deleting null does
  // nothing.
  delete banner_.data();
  HLVViewerConnectionManager* self = this;
  // Clears the shared pointer only if it still names this object. If manager B was made after
  // manager A, destroying A leaves B published.
  gViewerConnectionManager.compare_exchange_strong(self, nullptr);
}

HLVViewerConnectionManager* HLVViewerConnectionManager::SharedController() {
  return gViewerConnectionManager;
}

HLVViewerConnectionManager* engine::manager() {
  return HLVViewerConnectionManager::SharedController();
}

HLVConnectionDelegateLink* HLVViewerConnectionManager::viewerAppDelegate() const {
  // Gives null when there is no delegate or it is of another type, so callers must test the
  // result.
  return dynamic_cast<HLVConnectionDelegateLink*>(launchState().viewerAppDelegate());
}

void HLVViewerConnectionManager::logViewer(const std::string& what) const {
  HLVLogger::instanceViewer().logString("HLVViewer(" + launchState().hostNameForViewerLog() +
                                        ") : " + what);
}

int HLVViewerConnectionManager::reconnectCount() {
  return gReconnectCount;
}
void HLVViewerConnectionManager::setReconnectCount(int count) {
  gReconnectCount = count;
}
bool HLVViewerConnectionManager::isGotData() {
  return gIsGotData;
}
void HLVViewerConnectionManager::setIsGotData(bool v) {
  gIsGotData = v;
}

platform::dispatch::SerialQueue& HLVViewerConnectionManager::backgroundQueue() {
  return *backgroundQueue_;
}

QWidget* HLVViewerConnectionManager::reconnectionTextLayer() const {
  return banner_.data();
}

// Returns the same link as readNWriter(), with a trace line on standard output.
std::shared_ptr<HLVSocketReader> HLVViewerConnectionManager::getreadWrite() const {
  std::printf("$$$ getreadWrite\n");
  return readNWriter();
}

void HLVViewerConnectionManager::setReadNWriter(std::shared_ptr<HLVSocketReader> reader) {
  std::shared_ptr<HLVLinkWriter> previous;
  {
    // The comparison and both assignments happen under one lock, so two threads setting links at
    // once cannot leave the reader of one paired with the writer of the other.
    std::lock_guard lock(linkMutex_);
    // The session timers set the current link again every few seconds.
    if (readNWriter_.get() == reader)
      return;
    readNWriter_.set(reader);
    // A null reader leaves no writer, after which writeDirect logs and returns false. The old
    // writer is stopped below, once the lock is free, so callers of linkWriter() are not held up
    // by it.
    previous = std::exchange(linkWriter_,
                             reader ? std::make_shared<HLVLinkWriter>(reader) : nullptr);
  }
  if (previous)
    previous->stop();
}

std::shared_ptr<HLVLinkWriter> HLVViewerConnectionManager::linkWriter() const {
  std::lock_guard lock(linkMutex_);
  return linkWriter_;
}

bool HLVViewerConnectionManager::writeDirect(std::vector<std::vector<std::uint8_t>> message) {
  // The shared pointer copy keeps the writer alive even if another thread changes the link during
  // the call.
  const auto writer = linkWriter();
  if (!writer) {
    logViewer("no session link: message not sent");
    return false;
  }
  return writer->write(std::move(message));
}

bool HLVViewerConnectionManager::writeDirectAndWait(std::vector<std::vector<std::uint8_t>> message,
                                                    std::chrono::milliseconds wait) {
  const auto writer = linkWriter();
  if (!writer) {
    logViewer("no session link: message not sent");
    return false;
  }
  return writer->writeAndWait(std::move(message), wait);
}

void HLVViewerConnectionManager::endLinkWriter() {
  std::shared_ptr<HLVLinkWriter> writer;
  {
    std::lock_guard lock(linkMutex_);
    // Only the writer is taken away; readNWriter_ keeps its value. Setting that same reader again
    // therefore returns early in setReadNWriter and makes no new writer: a different reader, or
    // null first, is needed.
    writer = std::move(linkWriter_);
  }
  if (writer)
    writer->stop();
}

void HLVViewerConnectionManager::writeMessage(const std::function<void(HLVSocketReader&)>& write) {
  // Holding a copy keeps the reader, and with it the message lock, alive until the write has
  // returned.
  const auto reader = readNWriter();
  if (!reader) {
    logViewer("no session link: message not sent");
    return;
  }
  // One whole message at a time: the send queue, the screen view and the chat write to
  // the same link from other threads.
  std::lock_guard lock(reader->messageLock());
  write(*reader);
}

// ---------------------------------------------------------------------------------------
// Connection-type record

std::string HLVViewerConnectionManager::defaultProxyHost() {
  return platform::Settings::defaultProxyHost();
}

std::uint8_t HLVViewerConnectionManager::hostKindCode(const std::string& hostOs,
                                                      std::int64_t version) {
  // Both limits are easy to misread: host "2" gets 2 from 7620 itself, while host "6" gets 1 at
  // 102 and 2 from 103.
  if (version >= 7620 && hostOs == "2")
    return 2;
  if (hostOs == "6" && version > 102)
    return 2;
  return 1;
}

// Each shorter form is a prefix of the longer ones, apart from byte 132, so a field's offset never
// depends on the form. The form must be 133, 389 or 900: the offsets are not checked against the
// size, and a smaller value would write past the end.
std::vector<std::uint8_t> HLVViewerConnectionManager::connectionTypeRecord(
    const RecordFields& fields,
    int form) {
  std::vector<std::uint8_t> record(static_cast<std::size_t>(form), 0);
  record[0] = fields.instantAccess ? 1 : 0;
  putText(record, 1, 128, fields.bestProxy);
  record[129] = 1;
  record[130] = 2;
  record[131] = 1;
  // The shortest form ends here with byte 132 still zero, because the host kind is written only in
  // the longer ones.
  if (form == 133)
    return record;
  record[132] = fields.hostKind;
  putText(record, 133, 128, fields.firstName);
  putText(record, 261, 128, fields.proxyTopic);
  if (form == 389)
    return record;
  // The fields follow without gaps: 389 + 256 = 645, and 645 + 127 = 772. Bytes 772 to 899 stay
  // zero.
  putText(record, 389, 256, fields.hostOsName);
  putText(record, 645, 127, fields.hostOsPwd);
  return record;
}

bool HLVViewerConnectionManager::shouldSendNewViewerDetails() const {
  const std::string version = launchState().versionOfHost();
  const std::string os = launchState().osOfHost();
  // Hosts other than "1" and "2" have no threshold and get the old record.
  const char* threshold = os == "2" ? "7.6.18" : os == "1" ? "7.6.25" : nullptr;
  if (!threshold)
    return false;
  // A host that reported no version is treated as new enough, but only when its system is "1" or
  // "2".
  if (version.empty())
    return true;
  // The threshold version itself counts as new: host "2" at 7.6.18 passes, at 7.6.17 it does not.
  return HLVUserPrefManager::compareVersionsNumerically(version, threshold) >= 0;
}

bool HLVViewerConnectionManager::shouldSendNewViewerDetailswithAuthValues() const {
  const std::int64_t v = hostVersion();
  const std::string os = launchState().osOfHost();
  // Strict comparisons: host "2" passes from 7626 and host "1" from 7634.
  return (v > 7625 && os == "2") || (v > 7633 && os == "1");
}

std::string HLVViewerConnectionManager::getViewerBestProxy() {
  const auto proxies = launchState().proxyArray();
  std::string best = defaultProxyHost();
  // Only the first entry is used, cut at its first colon: "proxy:443" gives "proxy". Without a
  // colon, find returns npos and substr keeps the whole entry.
  if (!proxies.empty())
    best = proxies.front().substr(0, proxies.front().find(':'));
  // The choice is also stored in the launch state, so calling this getter changes shared state.
  launchState().setBestProxy(best);
  return best;
}

void HLVViewerConnectionManager::sendConnectionType() {
  auto& state = launchState();
  const auto prefs = HLVUserPrefManager::sharedHLVUserPrefManager().hostPref();
  RecordFields fields;
  fields.instantAccess = state.sessionType() == "1";
  fields.bestProxy = getViewerBestProxy();
  fields.hostKind = hostKindCode(state.osOfHost(), hostVersion());
  // The name stays empty for a web launch and for the user type "User"; the field is then sent as
  // zeros.
  if (!state.isViewerLaunchedFromWeb() && prefs.userType() != "User") {
    fields.firstName = prefs.firstName();
  }
  fields.proxyTopic = state.proxyTopic();
  fields.hostOsName = state.hostOsName();
  fields.hostOsPwd = state.hostOsPwd();

  // The newest form is tested first, since a host that passes the stricter test could also pass
  // the second. Host "2" at 7626 gets the byte '2' and 900 bytes. The oldest form has no byte
  // before it. The lead is the character '1' or '2', not the number.
  int form = 133;
  std::optional<std::uint8_t> lead;
  if (shouldSendNewViewerDetailswithAuthValues()) {
    HLVLogger::instanceViewer().logString("viewer sending new lan struct with auth values");
    form = 900;
    lead = '2';
  } else if (shouldSendNewViewerDetails()) {
    HLVLogger::instanceViewer().logString("viewer sending new lan struct");
    form = 389;
    lead = '1';
  } else {
    HLVLogger::instanceViewer().logString("viewer sending old lan struct");
  }
  auto record = connectionTypeRecord(fields, form);
  // The lead byte and the record go out in one writeMessage call, so no other message written
  // under the same lock can land between them.
  writeMessage([&](HLVSocketReader& reader) {
    if (lead)
      reader.writeExactForData(&*lead, 1, false);
    reader.writeExact(record.data(), static_cast<std::int32_t>(record.size()), false);
  });
  // The record holds the host's OS password: do not leave it in freed memory.
  std::fill(record.begin(), record.end(), std::uint8_t{0});
}

// ---------------------------------------------------------------------------------------
// File-transfer and quality messages, observers

// Both come from the main thread (the file-transfer action's timer, a distributed
// notification): the link's writer sends them.
void HLVViewerConnectionManager::SendFileTransferMessageToHost() {
  // The result is not checked: the flags below record that a transfer was requested, even when
  // there was no link to send on.
  writeDirect(HLVLinkWriter::typed(14, {1}));
  ftConnection_ = true;
  launchState().setFtConnection(true);
  HLVLogger::instanceViewer().logString("SendFileTransferMessageToHost ftConnection:1");
}

void HLVViewerConnectionManager::ftLanFailedGoToTcpConnection() {
  writeDirect(HLVLinkWriter::typed(14, {6}));
  HLVLogger::instanceViewer().logString("ftLanFailedGoToTcpConnection ftConnection:" +
                                        std::to_string(ftConnection_ ? 1 : 0));
}

void HLVViewerConnectionManager::ftViewerClosed() {
  // Clears only the launch state's flag; ftConnection_ in this manager keeps its value.
  launchState().setFtConnection(false);
}

void HLVViewerConnectionManager::doNecceseryAction() {
  // The failure report comes first because both branches below end the program.
  stopProgressForConnection();
  if (auto* delegate = viewerAppDelegate()) {
    delegate->terminateApplication();
  } else {
    exitProcess(0);
  }
}

void HLVViewerConnectionManager::sendQualityToHost() {
  // Read once, so the zero test and the conversion see the same value while another thread may be
  // updating it. The rate starts at 0, so nothing is sent until one has been set.
  const double rate = dataRate_;
  if (rate == 0)
    return;
  const int level = HLVHelper::getQualityOnDataRate(static_cast<float>(rate));
  // Works on a copy, so a concurrent setSessionThreadBodies cannot empty the function between the
  // test and the call.
  const auto bodies = bodies_.get();
  if (!bodies.enqueueQualityChange) {
    logViewer("quality change not queued: no send queue");
    return;
  }
  bodies.enqueueQualityChange(level);
  // Recorded only once the change has been queued; the early returns leave the previous level in
  // place.
  lastQualityState_ = level;
}

void HLVViewerConnectionManager::resetMenu() {
  HLVFeatureServices::shared().resetMenu();
}

void HLVViewerConnectionManager::windowDidResizeNotification() {
  HLVSessionWindow* window = launchState().hlvWindow();
  if (!window)
    return;
  window->update();
  if (QWidget* view = launchState().hlvView())
    view->update();
  // The frame geometry includes the title bar and borders, so the stored rectangle is larger than
  // the client area on a decorated window.
  const QRect r = window->frameGeometry();
  launchState().setWindowRect(
      {double(r.x()), double(r.y()), double(r.width()), double(r.height())});
}

// ---------------------------------------------------------------------------------------
// Host capability tests

bool HLVViewerConnectionManager::isHostCompatibleWithViewer() const {
  const auto v = hostVersion();
  const auto o = launchState().osOfHost();
  // Host "6" passes at any version; a system other than "1", "2" or "6" fails whatever its
  // version. The next test follows the same pattern.
  return (v >= 724 && o == "2") || (v >= 727 && o == "1") || o == "6";
}

bool HLVViewerConnectionManager::isVideoPacketAckNeedToSentUpdate() const {
  const auto v = hostVersion();
  const auto o = launchState().osOfHost();
  return (v >= 727 && o == "2") || (v >= 728 && o == "1") || o == "6";
}

bool HLVViewerConnectionManager::isVideoPacketAckNeedToSent() const {
  return isVideoPacketAckNeedToSentUpdate();
}

bool HLVViewerConnectionManager::isHostCompatibleWithViewerForNewImplementation() const {
  // The one version test here that ignores the host's system.
  return hostVersion() >= 740;
}

bool HLVViewerConnectionManager::isSupportForRemoteCursorOrBlockInput() const {
  // Host "6" is accepted here but not by isSupportForRemoteCursor, so the two answers can differ
  // for the same host.
  return hostVersion() >= 745 || launchState().osOfHost() == "6";
}

bool HLVViewerConnectionManager::isSupportForRemoteCursor() const {
  const auto v = hostVersion();
  const auto o = launchState().osOfHost();
  return (v >= 745 && o == "2") || (v >= 7615 && o == "1");
}

bool HLVViewerConnectionManager::isHealthDataSupported() const {
  const auto v = hostVersion();
  const auto o = launchState().osOfHost();
  const int major = HLVConnectedHost::sharedHLVConnectedHost().hostMajorVersion();
  // Host "1" must also have major version 7, so a later major version fails however high its
  // number.
  return (v >= 760 && o == "2") || (v >= 757 && o == "1" && major == 7);
}

bool HLVViewerConnectionManager::CheckIfVersionIsCompatible() const {
  const auto v = hostVersion();
  const auto o = launchState().osOfHost();
  // The system version limit is strict and applies to host "1" only: 60 fails, 61 passes.
  return (v >= 759 && o == "2") || (v >= 756 && o == "1" && hostOsVersion() > 60);
}

bool HLVViewerConnectionManager::isSoundCompatible() const {
  return hostVersion() >= 769 && launchState().osOfHost() == "2";
}

bool HLVViewerConnectionManager::isExtendedSetupSupported() const {
  const auto v = hostVersion();
  const auto o = launchState().osOfHost();
  // Hosts "3", "4" and "6" pass at any version; only "1" and "2" are held to a limit.
  return (v >= 758 && o == "2") || (v >= 755 && o == "1" && hostOsVersion() > 60) || o == "4" ||
         o == "3" || o == "6";
}

// Returns a number, not a yes or no: for "10.15.7" the text after the first dot, "15.7", is what
// gets converted. A version without a dot gives 0.
int HLVViewerConnectionManager::isViewerLessThanTen() const {
  const std::string version = HLVUserPrefManager::MacOSVersionWithAllDigits();
  const auto dot = version.find('.');
  if (dot == std::string::npos)
    return 0;
  return static_cast<int>(setup::intValue(version.substr(dot + 1)));
}

bool HLVViewerConnectionManager::isViewerSupportVideoEncoding() const {
  return HLVViewerConfigManager::sharedHLVViewerConfigManager().serverMajorVersion() > 4;
}

bool HLVViewerConnectionManager::isSupportForSplitView() const {
  const auto v = hostVersion();
  const auto o = launchState().osOfHost();
  std::printf("nlatestversion is %lld\n", static_cast<long long>(v));
  // Strict limits: host "2" passes from 7613, host "1" from 7616.
  return (v > 7612 && o == "2") || (v > 7615 && o == "1");
}

// ---------------------------------------------------------------------------------------
// Threads

namespace {
void nameThisThread(const char* name) {
  // Linux allows 16 bytes for a thread name including its terminator, and a longer one is refused
  // rather than cut. Copying 15 characters into a zeroed array keeps it valid:
  // "firstConnectionThread" shows up as "firstConnection".
  char shortName[16] = {};
  std::strncpy(shortName, name, sizeof shortName - 1);
  pthread_setname_np(pthread_self(), shortName);
}

}  // namespace

// The name is captured as a bare pointer and read on the new thread, so it must outlive this call;
// the callers pass string literals.
void HLVViewerConnectionManager::startNamedThread(std::jthread& slot,
                                                  const char* name,
                                                  std::function<void(std::stop_token)> body) {
  std::jthread previous;
  {
    std::lock_guard lock(threadsMutex_);
    // Taken out under the lock but joined after it is released, since the old body may itself need
    // threadsMutex_ before it can return. The new thread starts only after that join, so two
    // bodies from one slot do not overlap unless the caller is the old thread itself.
    previous = std::move(slot);
  }
  retire(std::move(previous));
  std::jthread next([name, body = std::move(body)](std::stop_token stop) {
    nameThisThread(name);
    body(stop);
  });
  std::lock_guard lock(threadsMutex_);
  slot = std::move(next);
}

void HLVViewerConnectionManager::startOneShot(const char* name,
                                              std::function<void(std::stop_token)> body) {
  std::jthread t([name, body = std::move(body)](std::stop_token stop) {
    nameThisThread(name);
    body(stop);
  });
  std::lock_guard lock(threadsMutex_);
  // A finished thread stays in this list until a teardown joins it, so the list grows with each
  // call in between.
  oneShotThreads_.push_back(std::move(t));
}

void HLVViewerConnectionManager::retire(std::jthread thread) {
  // An empty slot, as on a first start, has nothing to stop or join.
  if (!thread.joinable())
    return;
  thread.request_stop();
  if (thread.get_id() == std::this_thread::get_id()) {
    // A thread never joins itself: it is about to return, and is joined with the
    // one-shot threads at the next teardown.
    std::lock_guard lock(threadsMutex_);
    oneShotThreads_.push_back(std::move(thread));
    return;
  }
  // Blocks until the body returns, so a body that ignores its stop token holds up whoever starts
  // its successor.
  thread.join();
}

void HLVViewerConnectionManager::startPathThread(PathThread which,
                                                 std::function<void(std::stop_token)> body) {
  // The two paths have separate slots: starting one neither stops nor joins the other.
  if (which == PathThread::Connection) {
    startNamedThread(connectionThread_, "connectionThread", std::move(body));
  } else {
    startNamedThread(firstConnectionThread_, "firstConnectionThread", std::move(body));
  }
}

void HLVViewerConnectionManager::cancelConnectionThreads() {
  std::lock_guard lock(threadsMutex_);
  // Requesting a stop does not wait, so a path thread can call this about itself. On an empty slot
  // it does nothing.
  connectionThread_.request_stop();
  firstConnectionThread_.request_stop();
}

void HLVViewerConnectionManager::startRegisterViewerThread() {
  // The body ignores its stop token, so a stop request does not shorten registerViewer: a later
  // start, or the destructor, waits until it has returned.
  startNamedThread(registerThread_, "registerViewer",
                   [this](std::stop_token) { launchState().registerViewer(*this); });
}

void HLVViewerConnectionManager::setSessionThreadBodies(HLVSessionThreadBodies bodies) {
  // Replaces the whole set at once: a function left empty in the new set is gone, even if the
  // previous set had it.
  bodies_.set(std::move(bodies));
}

}  // namespace session
