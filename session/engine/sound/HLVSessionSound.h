#pragma once
// The session's sound, put together once per session: the hooks the message loop, the
// video path and the set-up call, the maker's reset, and the observer that starts the
// outside sound player. The application delegate fills the hooks that need its windows.
#include <array>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <vector>

#include "session/engine/sound/HLVSoundControls.h"

namespace session::sound {

struct HLVSessionSoundHooks {
  // Main thread: the toolbar's sound button shows the playing state; the trigger counts up.
  std::function<void()> changeTitle;
  // Main thread: the channel did not open; the sound button is usable again.
  std::function<void()> changeTitleBack;
  // Main thread: the sound button is held while the relay opens the channel and given back
  // once it is open.
  std::function<void(bool)> enableSoundButton;
  // A teardown released the player: no sound has played in the next session yet.
  std::function<void()> clearSoundTrigger;
  // The host speaks the major-7 form of the sound channel.
  std::function<bool()> isMajor7;
  // Message 62 on the send queue (the host starts its sound server).
  std::function<void()> sendSoundStart;
  // What the outside sound player is started with, read when it starts.
  std::function<SoundPlayerInputs()> soundPlayerInputs;
};

struct HLVSessionSoundParts {
  std::function<void(std::vector<std::uint8_t>, std::array<std::uint8_t, 8>)> appendDataInPlayer;
  std::function<void()> flushaudioData;
  std::function<void(std::int64_t)> playAudioForVideoPTS;
  std::function<void(std::stop_token, bool)> startConnectionFromSoundForViewer;
  // The toolbar's first press (relay: opens the channel) and the unmute flush.
  std::function<void()> enableSound;
  std::function<void()> flushAudioData;
};

HLVSessionSoundParts installSessionSound(HLVSessionSoundHooks hooks);
// At exit: the channel's threads and timers stop and are joined, the observer goes.
void shutdownSessionSound();

}  // namespace session::sound
