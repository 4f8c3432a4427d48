/*
 * Wires the sound channel to the session and returns the calls the session makes into it.
 * Installing sets the channel's environment and the maker's reset hook, then registers an observer
 * that starts the outside player on a serial queue. The returned parts look the channel up through
 * shared() on each call and hold no pointer to it. Shutdown undoes the hook and the observer first
 * and stops the channel's threads last.
 */
#include "session/engine/sound/HLVSessionSound.h"

#include <memory>
#include <mutex>
#include <optional>

#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/notify/LocalCenter.h"
#include "session/engine/sound/HLVSoundChannel.h"
#include "session/engine/transport/HLVWSSoundConnectionMaker.h"

namespace session::sound {
namespace {

constexpr const char* kSoundPlayarStart = "kHLVSoundPlayarStart";

struct Installed {
  std::mutex mutex;
  std::optional<platform::notify::ObserverId> observer;
  // The outside player starts off the notifying thread, one start at a time.
  std::unique_ptr<platform::dispatch::SerialQueue> starter;
};
Installed& installed() {
  static Installed state;
  return state;
}

}  // namespace

HLVSessionSoundParts installSessionSound(HLVSessionSoundHooks hooks) {
  // Shared by the callbacks below, which outlive this function; the optional hooks are checked
  // when they are called.
  auto shared = std::make_shared<HLVSessionSoundHooks>(std::move(hooks));
  HLVSoundChannel::Environment env;
  env.player.changeTitle = [shared] {
    if (shared->changeTitle)
      platform::dispatch::MainQueue::shared().async(shared->changeTitle);
  };
  // Called directly, like the next hook: the channel itself posts both to the main queue.
  env.changeTitleBack = [shared] {
    if (shared->changeTitleBack)
      shared->changeTitleBack();
  };
  env.enableSoundButton = [shared](bool enabled) {
    if (shared->enableSoundButton)
      shared->enableSoundButton(enabled);
  };
  env.isMajor7 = [shared] { return shared->isMajor7 && shared->isMajor7(); };
  HLVSoundChannel::shared().setEnvironment(std::move(env));
  HLVWSSoundConnectionMaker::setSoundResetHook([shared] {
    HLVSoundChannel::shared().reset();
    if (shared->clearSoundTrigger)
      shared->clearSoundTrigger();
  });

  {
    auto& s = installed();
    std::lock_guard lock(s.mutex);
    auto& center = platform::notify::LocalCenter::shared();
    // A second install replaces the observer, so one notification does not start the player twice.
    // The starter queue is kept.
    if (s.observer)
      center.removeObserver(*s.observer);
    if (!s.starter)
      s.starter = std::make_unique<platform::dispatch::SerialQueue>("soundPlayerStart");
    auto* starter = s.starter.get();
    s.observer = center.addObserver(kSoundPlayarStart, [shared, starter](const auto&) {
      starter->async([shared] {
        // Read when the job runs, so the start uses the values of that moment and not those at
        // install.
        const SoundPlayerInputs inputs =
            shared->soundPlayerInputs ? shared->soundPlayerInputs() : SoundPlayerInputs{};
        callStartSoundServerinThread(shared->sendSoundStart, inputs);
      });
    });
  }

  HLVSessionSoundParts parts;
  parts.appendDataInPlayer = [](std::vector<std::uint8_t> data,
                                std::array<std::uint8_t, 8> header) {
    // The session link's form: ADTS data with the 8-byte header, whatever the host.
    HLVSoundChannel::shared().appendDataInPlayer(std::move(data), SoundHeader::fromWire(header),
                                                 false);
  };
  parts.flushaudioData = [] { HLVSoundChannel::shared().flushaudioData(); };
  parts.playAudioForVideoPTS = [](std::int64_t t) {
    HLVSoundChannel::shared().playAudioForVideoPTS(t);
  };
  parts.startConnectionFromSoundForViewer = [](std::stop_token stop, bool) {
    // False opens and reads the channel without a player; enableSound starts that later.
    HLVSoundChannel::shared().startConnectionFromSoundForViewer(false, stop);
  };
  parts.enableSound = [] { HLVSoundChannel::shared().enableSound(); };
  parts.flushAudioData = [] { HLVSoundChannel::shared().flushAudioData(); };
  return parts;
}

void shutdownSessionSound() {
  HLVWSSoundConnectionMaker::setSoundResetHook(nullptr);
  std::unique_ptr<platform::dispatch::SerialQueue> starter;
  {
    auto& s = installed();
    std::lock_guard lock(s.mutex);
    if (s.observer)
      platform::notify::LocalCenter::shared().removeObserver(*s.observer);
    s.observer.reset();
    // Taken out under the lock but destroyed after it, so a start still running is not waited for
    // with the mutex held. The observer is gone by then and posts no more jobs.
    starter = std::move(s.starter);
  }
  starter.reset();
  // The channel stays: a set-up thread of the connection manager may still be in it.
  HLVSoundChannel::shared().stopThreads();
}

}  // namespace session::sound
