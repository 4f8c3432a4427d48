// The key window of a refused or missing host key: asking again, checking the entry,
// resuming the set-up with the new key in the way the host's version allows, cancelling,
// and keeping the saved keys and host credentials in step with the host's answers.
#include <QApplication>
#include <QWidget>
#include <chrono>
#include <limits>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/store/SecretStore.h"
#include "platform/system/Workspace.h"
#include "platform/text/Characters.h"
#include "platform/text/Utf16Cut.h"
#include "session/engine/EngineInternal.h"
#include "session/engine/connection/HLVViewerConnectionManager.h"
#include "session/engine/launch/HLVVAppDelegate.h"
#include "session/engine/media/HLVVideoDecoder.h"
#include "session/engine/state/HLVSessionReports.h"
#include "session/engine/transport/HLVSocketReader.h"
#include "session/engine/util/HLVLogger.h"
#include "session/engine/util/HLVUserPrefManager.h"

namespace session {

namespace {
using platform::store::PropertyList;

using engine::launchState;

// renterHostKey compares its message with these two texts to colour it red, so a caller that wants
// red must pass exactly this wording.
constexpr const char* kInstantKeyText = "Enter valid One-Time Access Key";
constexpr const char* kValidKeyText = "Enter Valid Personal Key";
// The key is measured in UTF-16 units: the host's answer has room for one byte per unit.
constexpr std::size_t kMaxKeyLength = 15;
}  // namespace

// The highest limits are tested first, since a version that meets them meets the next ones too. In
// integer form, a mac host at 758 gets Decoding37, at 757 Decoding and at 723 Reconnect. A windows
// host at 755 needs os 61 or more for Decoding37; with os 60 it falls to Decoding, and a version
// below 727 to Reconnect. Any other os code gives Reconnect.
HLVVAppDelegate::ResumeChoice HLVVAppDelegate::resumeChoiceFor(const std::string& osCode,
                                                               const std::string& versionOfHost,
                                                               const std::string& hostOSVersion) {
  const std::int64_t version = HLVUserPrefManager::integerFormatOfVersion(versionOfHost);
  const std::int64_t os = HLVUserPrefManager::integerFormatOfVersion(hostOSVersion);
  const bool mac = osCode == "2";
  const bool windows = osCode == "1";
  if ((mac && version >= 758) || (windows && version >= 755 && os >= 61))
    return ResumeChoice::Decoding37;
  if ((mac && version >= 724) || (windows && version >= 727))
    return ResumeChoice::Decoding;
  return ResumeChoice::Reconnect;
}

// Returns the text to show, or nullopt for a key that may be used. Lengths of 1 to 3 units are
// refused and 4 passes. There is no upper check here: connectToHostFromViewer cuts the entry to
// kMaxKeyLength before asking.
std::optional<std::string> HLVVAppDelegate::hostKeyError(const std::string& key,
                                                         bool instantAccess) {
  const std::size_t length = platform::text::utf16Length(key);
  if (length == 0)
    return std::string(instantAccess ? kInstantKeyText : kValidKeyText);
  if (length < 4) {
    return std::string(instantAccess ? "Key should be of minimum 4 characters"
                                     : "Personal Key should be between 4 to 15 characters");
  }
  return std::nullopt;
}

void HLVVAppDelegate::renterHostKey(const std::string& message) {
  auto& state = launchState();
  const bool instant = state.isInstantAccess();
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->isVisible())
      w->raise();
  }
  HLVKeyWindowsLink::KeyWindowLook look;
  look.hostName = instant ? state.userName() : state.connectedHostName();
  look.infoButtonHidden = instant;
  // Instant access ignores the caller's message and asks with its own text, which also makes it
  // red below.
  look.message = instant ? std::string(kInstantKeyText) : message;
  look.messageRed = look.message == kInstantKeyText || look.message == kValidKeyText;
  if (!keyWindows_)
    return;
  keyWindows_->setValidation({});
  keyWindows_->showKeyWindow(look);
}

void HLVVAppDelegate::connectToHostFromViewer() {
  if (!keyWindows_)
    return;
  auto& state = launchState();
  const bool instant = state.isInstantAccess();
  // An entry of 20 units is cut to its first 15 and goes on as that key; it is not refused.
  const std::string key =
      platform::text::firstUtf16Units(keyWindows_->keyWindowKey(), kMaxKeyLength);
  if (const auto error = hostKeyError(key, instant)) {
    // An empty entry opens the key window again. The order counts: renterHostKey clears the
    // validation and, for instant access, turns the message red, so the colour and the error text
    // are set after it.
    if (key.empty()) {
      renterHostKey(instant ? kInstantKeyText : "Enter Personal Key");
      keyWindows_->setMessageRed(false);
    }
    keyWindows_->setValidation(*error);
    return;
  }
  const std::int64_t version = HLVUserPrefManager::integerFormatOfVersion(state.versionOfHost());
  const std::int64_t os = HLVUserPrefManager::integerFormatOfVersion(state.hostOSVersion());
  hostKey_.set(key);
  keyWindows_->closeKeyWindow();
  logViewer("[nlatestVersion integerValue]:" + std::to_string(version) + " os:" + state.osOfHost() +
            " [nlatestVersion integerValue]:" + std::to_string(version) +
            " [hostOSVersion integerValue]:" + std::to_string(os));
  // The key is saved before the host has judged it; removeSavedPersonalKeyOnFailure can take it
  // out again.
  saveThePersonalKeyOfHostWithMachineID(state.connectedHostMachineId(), key);

  const ResumeChoice choice =
      resumeChoiceFor(state.osOfHost(), state.versionOfHost(), state.hostOSVersion());
  if (choice == ResumeChoice::Reconnect) {
    // Older hosts only take a key at the start of a link: begin again after a pause, which
    // is taken off the main thread so that the windows stay live.
    startKeyThread([this, key] {
      // The thread and the queued step hold their own copies of the key, since this method may
      // have returned before they run. The manager is looked up only after the pause, on the main
      // queue.
      platform::dispatch::Clock::shared().sleepFor(std::chrono::seconds(3));
      platform::dispatch::MainQueue::shared().async([this, key] {
        launchState().setV_hostKey(key);
        if (resumeHook_) {
          resumeHook_(ResumeChoice::Reconnect, key);
        } else if (auto* manager = connectionManager_.get()) {
          manager->reconnectionOnFailedNegotitaton();
        }
      });
    });
    return;
  }
  if (choice == ResumeChoice::Decoding37 && state.isViewerLaunchedFromWeb())
    keyWindows_->startShowingProgress(connectedMachineIdForWeb());
  // The decoding runs off the calling thread and is handed the key directly, because it may begin
  // before V_hostKey is set below.
  startKeyThread([this, choice, key] {
    if (resumeHook_) {
      resumeHook_(choice, key);
      return;
    }
    auto* manager = connectionManager_.get();
    if (!manager)
      return;
    if (choice == ResumeChoice::Decoding37) {
      manager->startDecoding37(key);
    } else {
      manager->startDecoding(key);
    }
  });
  state.setV_hostKey(key);
}

void HLVVAppDelegate::clickOnCancel() {
  auto& state = launchState();
  if (keyWindows_ && keyWindows_->keyWindowAsking()) {
    // The exit message goes out before the process ends, or the link is shut down.
    auto* manager = connectionManager_.get();
    if (manager && manager->readNWriter())
      manager->writeDirectAndWait({HLVVideoDecoder::exitMessage()}, kLastMessageWait);
  }
  // With the viewer marked closed, applicationWillTerminate skips its "1" report, so the "4" or
  // "5" posted here is not followed by it. The mark must be set before terminateApplication, which
  // on the main thread runs that method at once.
  state.setIsViewerClosed(true);
  postStopProgress(state.connectedHostName(), state.isInstantAccess() ? "4" : "5",
                   state.sessionType());
  if (keyWindows_)
    keyWindows_->closeKeyWindow();
  terminateApplication();
}

void HLVVAppDelegate::keyHelpClicked() {
  platform::system::Workspace::shared().openURL(personalKeyHelpUrl());
}

void HLVVAppDelegate::closeDelegateWindow() {
  if (keyWindows_)
    keyWindows_->closeKeyWindow();
}

// Nothing is saved for instant access, for a host whose hostOsName is set, or when the preferences
// say not to remember keys.
void HLVVAppDelegate::saveThePersonalKeyOfHostWithMachineID(const std::string& machineId,
                                                            const std::string& personalKey) {
  auto& state = launchState();
  if (state.isInstantAccess() || !state.hostOsName().empty())
    return;
  const auto prefs = HLVUserPrefManager::sharedHLVUserPrefManager().hostPref();
  if (!prefs.shouldRememberPersonalKey())
    return;
  PropertyList keys = prefs.personalKeyDict();
  if (!keys.isDict())
    keys = PropertyList::dict();
  keys.set(machineId, personalKey);
  prefs.setPersonalKeyDict(keys);
}

// The remember setting is not asked here, so a refused key is removed even after remembering has
// been turned off.
void HLVVAppDelegate::removeSavedPersonalKeyOnFailure(const std::string& machineId) {
  if (launchState().isInstantAccess())
    return;
  const auto prefs = HLVUserPrefManager::sharedHLVUserPrefManager().hostPref();
  PropertyList keys = prefs.personalKeyDict();
  if (!keys.isDict())
    return;
  keys.erase(machineId);
  prefs.setPersonalKeyDict(keys);
}

void HLVVAppDelegate::removeSavedWindowsCredentialsOnFailure(const std::string& machineId) {
  // The main program keeps the login's password in the secret store: it goes with the entry,
  // also when the entry is already gone, so that no refused password stays behind.
  if (!platform::store::SecretStore::shared().remove(
          platform::store::rememberedLoginItem(machineId)))
    HLVLogger::instance().logString("The refused computer login's password could not be removed");
  const auto prefs = HLVUserPrefManager::sharedHLVUserPrefManager().hostPref();
  PropertyList creds = prefs.windowsAuthCreds();
  if (!creds.isDict())
    return;
  creds.erase(machineId);
  prefs.setWindowsAuthCreds(creds);
}

void HLVVAppDelegate::startKeyThread(std::function<void()> body) {
  std::lock_guard lock(keyThreadsMutex_);
  keyThreads_.emplace_back([body = std::move(body)] { body(); });
}

// The list is swapped out under the lock and joined without it, so a running body that calls
// startKeyThread is not blocked by the wait. A thread added meanwhile lands in the fresh list and
// is not waited for by this call.
void HLVVAppDelegate::joinKeyThreads() {
  std::vector<std::jthread> threads;
  {
    std::lock_guard lock(keyThreadsMutex_);
    threads.swap(keyThreads_);
  }
  for (auto& t : threads) {
    // Left in the local list, the calling thread would still be joined, because a joinable
    // std::jthread joins in its destructor; moving it back to keyThreads_ avoids that.
    if (t.get_id() == std::this_thread::get_id()) {
      // A thread never joins itself: it is joined with the others later.
      std::lock_guard lock(keyThreadsMutex_);
      keyThreads_.push_back(std::move(t));
    } else if (t.joinable()) {
      t.join();
    }
  }
}

}  // namespace session
