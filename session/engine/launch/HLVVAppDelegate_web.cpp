// A session started by the web launcher: this computer's public address, the inactivity
// limit the launcher reads back, the launch record kept in memory, the personal-key prompt
// and the progress window, and the launcher's list of open sessions.
#include <QApplication>
#include <QString>
#include <QWidget>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>

#include "platform/dispatch/MainQueue.h"
#include "platform/notify/DistributedCenter.h"
#include "platform/store/PlistFile.h"
#include "platform/system/Paths.h"
#include "platform/system/Settings.h"
#include "platform/system/Workspace.h"
#include "platform/text/Characters.h"
#include "session/engine/EngineInternal.h"
#include "session/engine/launch/HLVVAppDelegate.h"
#include "session/engine/state/HLVSessionReports.h"
#include "session/engine/util/HLVIPAddressUtil.h"
#include "session/engine/util/HLVLogger.h"

namespace session {

namespace {
using platform::store::PlistFile;
using platform::store::PropertyList;

using engine::launchState;

// Storing, finding and erasing a record must all use this prefix, or a kept record is never found
// again.
constexpr const char* kRecordPrefix = "ArgumentsDict_";
// In seconds, so half an hour; used whenever the launch gives no usable limit.
constexpr std::int64_t kDefaultInactivity = 1800;

// A whole number from a launch value: integers, whole reals and whole-number texts; other
// kinds, fractions and values out of range give nothing.
std::optional<std::int64_t> wholeNumber(const nlohmann::json& value) {
  if (value.is_number_integer()) {
    // The library counts unsigned numbers as integers too, and one above the signed maximum would
    // come out negative from the conversion below.
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return value.get<std::int64_t>();
  }
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // Infinities and NaN go first, then fractions such as 2.5. Up to 1e15 a double still holds
    // every whole number exactly, and the cast cannot overflow.
    if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 1e15)
      return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  if (value.is_string()) {
    const std::string text = trimmedUnicode(value.get<std::string>());
    // Eighteen characters hold at most eighteen digits, which always fit in 64 bits, so stoll
    // below cannot throw for range.
    if (text.empty() || text.size() > 18)
      return std::nullopt;
    std::size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0;
    if (i == text.size())
      return std::nullopt;
    // stoll alone would read "12abc" as 12, so every character after the sign is checked first.
    for (std::size_t j = i; j < text.size(); ++j) {
      if (text[j] < '0' || text[j] > '9')
        return std::nullopt;
    }
    return std::stoll(text);
  }
  return std::nullopt;
}

std::string hostNameOf(const nlohmann::json& record) {
  const auto it = record.find("host_name");
  if (it == record.end() || !it->is_string())
    return {};
  const std::string raw = it->get<std::string>();
  // "My%20Desk" becomes "My Desk"; where decoding gives nothing, the raw text is used.
  return trimmedUnicode(percentDecodeUtf8(raw).value_or(raw));
}

// A missing key and a value that is not text both come back empty, so handlers need no null check.
std::string noteText(const platform::notify::Notification& note, const char* key) {
  const auto* value = note.userInfo.find(key);
  return value && value->asString() ? *value->asString() : std::string();
}

void activateProgram() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    // Hidden windows are skipped, so bringing the program forward does not touch windows that are
    // not on show.
    if (w->isVisible()) {
      w->raise();
      w->activateWindow();
    }
  }
}
}  // namespace

std::string HLVVAppDelegate::webLauncherFile(const char* name) {
  return platform::Paths::resolve(platform::Paths::home() + "/Library/HLVWebLauncher/" + name);
}

// The launcher gives minutes and the result is in seconds: 15 or "15" gives 900. A missing value,
// zero, a negative number, a fraction or anything above 525600 gives the default of 1800.
std::int64_t HLVVAppDelegate::inactivityTimeFor(const nlohmann::json& object) {
  const auto it = object.find("sessionIdleTimeout");
  if (it == object.end())
    return kDefaultInactivity;
  const auto minutes = wholeNumber(*it);
  // Above a year the launcher's number is not a limit anyone set on purpose.
  if (!minutes || *minutes <= 0 || *minutes > 525600)
    return kDefaultInactivity;
  return *minutes * 60;
}

// Gives one text for the different ways a launcher may write a value: true, 1, 1.0 and "1" all
// become "1", so callers can compare with a single text. Fractions keep their JSON form, and null,
// lists and objects give an empty text.
std::string HLVVAppDelegate::launchValueText(const nlohmann::json& object, const std::string& key) {
  const auto it = object.find(key);
  if (it == object.end())
    return {};
  if (it->is_string())
    return it->get<std::string>();
  if (it->is_boolean())
    return it->get<bool>() ? "1" : "0";
  if (const auto n = wholeNumber(*it); n && !it->is_string())
    return std::to_string(*n);
  if (it->is_number())
    return it->dump();
  return {};
}

// Names of up to 12 units are shown whole; a longer one is cut to 11 and gets two dots, so
// "ReceptionDesk" (13) gives "Connecting to ReceptionDe..".
std::string HLVVAppDelegate::connectingText(const std::string& hostName) {
  const QString name = QString::fromStdString(hostName);
  if (name.isEmpty())
    return "Connecting to Desktop viewer.";
  // UTF-16 units, a character across the cut going whole.
  if (name.size() > 12)
    return "Connecting to " + platform::text::firstUtf16Units(hostName, 11) + "..";
  return "Connecting to " + hostName + ".";
}

// No value means the key is accepted. Length is counted in UTF-16 units, not bytes, and both 4 and
// 15 are allowed. Empty is tested first because it has a message of its own.
std::optional<std::string> HLVVAppDelegate::personalKeyError(const std::string& key) {
  const auto length = QString::fromStdString(key).size();
  if (length == 0)
    return std::string("Enter Valid Personal Key");
  if (length < 4 || length > 15)
    return std::string("Personal Key should be between 4 to 15 characters");
  return std::nullopt;
}

// The record is stored before the prompt or the connection begins, because both look it up again
// by machine id instead of being handed it.
void HLVVAppDelegate::startWebLaunch(const nlohmann::json& object) {
  auto& state = launchState();
  // The address lookup may hang on a dead network: the start goes on after 3 seconds.
  {
    struct Done {
      std::mutex mutex;
      std::condition_variable cv;
      bool done = false;
    };
    // Shared between both sides because the thread may still be running when the wait gives up; a
    // local object would be gone by the time it sets the flag.
    auto done = std::make_shared<Done>();
    if (externalIpThread_.joinable())
      externalIpThread_.join();
    externalIpThread_ = std::jthread([this, done] {
      generateExternalIp();
      std::lock_guard lock(done->mutex);
      done->done = true;
      done->cv.notify_all();
    });
    std::unique_lock lock(done->mutex);
    // The flag is tested as well as the signal, so a lookup that finishes before the wait begins
    // is not missed. After a timeout the thread carries on and sets the address when it is done.
    if (!done->cv.wait_for(lock, std::chrono::seconds(3), [&] { return done->done; }))
      logViewer("External IP lookup still running after 3 seconds");
  }
  state.setIsViewerLaunchedFromWeb(true);

  const std::int64_t limit = inactivityTimeFor(object);
  const auto result =
      PlistFile(webLauncherFile("viewrlist.plist"), 0600).update([&](PropertyList& root) {
        root.set("inactivityTime", PropertyList::integer(limit));
        return true;
      });
  if (result != PlistFile::UpdateResult::Written)
    logViewer("status:0");

  // Registered once per delegate; a second web launch would otherwise make each message run its
  // handler twice.
  if (!webObserversAdded_) {
    webObserversAdded_ = true;
    auto& distributed = platform::notify::DistributedCenter::shared();
    distributedObservers_.push_back(distributed.addObserver(
        "BringFront", [this](const platform::notify::Notification& n) { BringingAppFront(n); }));
    distributedObservers_.push_back(distributed.addObserver(
        "CloseWebProgressWindow",
        [this](const platform::notify::Notification& n) { closeWebProgress(n); }));
  }

  // Without a usable id the text stays empty, and the record is stored and found again under the
  // bare prefix.
  std::string machineId;
  if (const auto it = object.find("host_machineid"); it != object.end() && it->is_string())
    machineId = it->get<std::string>();
  {
    // The block ends the lock before the calls below, since keptWebRecord takes the same one.
    std::lock_guard lock(webRecordsMutex_);
    webRecords_[kRecordPrefix + machineId] = object;
  }
  connectedMachineIdForWeb_.set(machineId);

  if (launchValueText(object, "ShowKeyWindow") == "1") {
    logViewer("Show key window key is 1");
    showPersonalKEyWindowForMachineId(machineId);
  } else {
    logViewer("No need to show key window as key is 0");
    connectToMachineFromWebWithMachineId(machineId);
  }
}

void HLVVAppDelegate::generateExternalIp() {
  // A fresh lookup at every start: an address kept from another network would send the
  // direct link to whatever answers there. The file's value is the fall-back.
  // A failed lookup is told apart from this computer's LAN address, which is neither
  // used in place of the kept address nor written back over it.
  const std::optional<std::string> found =
      externalIpLookup_ ? externalIpLookup_() : HLVIPAddressUtil::lookUpExternalIPAddress();
  PlistFile file(webLauncherFile("viewerpref.plist"), 0600);
  std::string address;
  if (found && !found->empty()) {
    address = *found;
    file.update([&](PropertyList& root) {
      root.set("externalIp", address);
      return true;
    });
  } else {
    const auto read = file.read();
    // A file that cannot be read counts as having no kept address, and the local address is used
    // instead.
    if (read.status == PlistFile::ReadStatus::Ok) {
      if (const auto* kept = read.root.find("externalIp"); kept && kept->asString())
        address = *kept->asString();
    }
    if (address.empty())
      address = HLVIPAddressUtil::localFallbackAddress();
  }
  // Runs on the lookup thread, possibly after the launch has already gone on without it.
  setExternalIpForWeb(address);
  logViewer("External IP:" + address);
}

// Hands out a copy made under the lock, so a caller may change it, as the connection does with the
// typed key, without touching the kept record.
std::optional<nlohmann::json> HLVVAppDelegate::keptWebRecord(const std::string& machineId) const {
  std::lock_guard lock(webRecordsMutex_);
  const auto it = webRecords_.find(kRecordPrefix + machineId);
  if (it == webRecords_.end())
    return std::nullopt;
  return it->second;
}

// At most one prompt per machine: once a connection has started none is shown, and one already
// open is raised rather than opened again. If no record is kept, the prompt gets an empty host
// name.
void HLVVAppDelegate::showPersonalKEyWindowForMachineId(const std::string& machineId) {
  if (isConnectionStarted_) {
    logViewer("connection started,So not showing key window for machine " + machineId + " ");
    return;
  }
  if (checkAndShowIfHostKeyWindowExistsForMachineId(machineId))
    return;
  const auto record = keptWebRecord(machineId).value_or(nlohmann::json::object());
  if (keyWindows_)
    keyWindows_->showPrompt(machineId, hostNameOf(record));
}

bool HLVVAppDelegate::checkAndShowIfHostKeyWindowExistsForMachineId(const std::string& machineId) {
  return keyWindows_ && keyWindows_->raisePromptForMachineId(machineId);
}

bool HLVVAppDelegate::validatePersonalKey() {
  // Without key windows the key is empty and so refused, which is what lets okayButtonACtion use
  // keyWindows_ unchecked after this succeeds.
  const std::string key = keyWindows_ ? keyWindows_->promptKey() : std::string();
  if (const auto error = personalKeyError(key)) {
    showError(*error);
    return false;
  }
  return true;
}

void HLVVAppDelegate::showError(const std::string& text) {
  if (keyWindows_)
    keyWindows_->setPromptError(text);
}

void HLVVAppDelegate::okayButtonACtion() {
  if (!validatePersonalKey())
    return;
  persoanlKeyEnteredByUser_.set(keyWindows_->promptKey());
  // The prompt's machine id is read while the prompt is still open, as the connection needs it
  // after closing.
  const std::string machineId = keyWindows_->promptIdentifier();
  keyWindows_->closePrompt();
  connectToMachineFromWebWithMachineId(machineId);
}

// The typed key is dropped and the session marked closed in the launcher's list before the exit,
// because nothing after exitProcess can be relied on to run.
void HLVVAppDelegate::cancelButtonAction() {
  persoanlKeyEnteredByUser_.set({});
  const std::string machineId = keyWindows_ ? keyWindows_->promptIdentifier() : std::string();
  if (keyWindows_)
    keyWindows_->closePrompt();
  resetViewerPlistFileForwebLaunchForMachineId(machineId);
  exitProcess(0);
}

void HLVVAppDelegate::helpButtonAction() {
  platform::system::Workspace::shared().openURL(personalKeyHelpUrl());
}

void HLVVAppDelegate::connectToMachineFromWebWithMachineId(const std::string& machineId) {
  // Set first, so that a request for the key prompt from here on is turned away.
  isConnectionStarted_ = true;
  nlohmann::json record = keptWebRecord(machineId).value_or(nlohmann::json::object());
  const std::string typed = persoanlKeyEnteredByUser_.get();
  // The typed key replaces the launch's own only if this record asked for the prompt, so a key
  // left from another machine's prompt is not sent here. The change is made to the copy alone.
  if (!typed.empty() && launchValueText(record, "ShowKeyWindow") == "1") {
    record["host_key"] = typed;
  } else {
    logViewer("Not set PK to argsdict");
  }
  PropertyList info = PropertyList::dict();
  info.set("message", std::string("version update done"));
  platform::notify::DistributedCenter::shared().post("HLVInstallingDone", {}, info);
  if (keyWindows_) {
    keyWindows_->startShowingProgress(machineId);
    keyWindows_->setProgressContent(connectingText(hostNameOf(record)));
  }
  connectToMachineWithArgumnets(record);
}

void HLVVAppDelegate::markWebSessionClosed(const std::string& machineId) {
  HLVViewerAppInitializer::markWebLauncherSessionClosed(machineId);
}

void HLVVAppDelegate::resetViewerPlistFileForwebLaunchForMachineId(const std::string& machineId) {
  {
    // The lock covers only the erase and is released before the list file is written. With the
    // flag cleared below, a later launch may show the prompt again.
    std::lock_guard lock(webRecordsMutex_);
    webRecords_.erase(kRecordPrefix + machineId);
  }
  connectedMachineIdForWeb_.set({});
  isConnectionStarted_ = false;
  markWebSessionClosed(machineId);
}

void HLVVAppDelegate::BringingAppFront(const platform::notify::Notification& note) {
  const std::string id = noteText(note, "MachineID");
  // An empty id is refused first: after a reset the connected id is empty too, and the two would
  // match.
  if (id.empty() || id != connectedMachineIdForWeb_.get())
    return;
  activateProgram();
}

void HLVVAppDelegate::closeWebProgress(const platform::notify::Notification& note) {
  const std::string name = noteText(note, "HostName");
  // Matched by host name, not by machine id as above, so a message about another host leaves this
  // progress window open.
  if (name != launchState().connectedHostName())
    return;
  if (keyWindows_)
    keyWindows_->closeProgress();
}

std::string HLVVAppDelegate::personalKeyHelpUrl() {
  // A variable that is set but empty counts as not set.
  if (const char* url = std::getenv("HALVANE_KEY_HELP_URL"); url && *url)
    return url;
  return platform::Settings::originJsp() + "/faq.htm#34/";
}

}  // namespace session
