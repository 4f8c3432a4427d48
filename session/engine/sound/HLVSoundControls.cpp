/*
 * Decides what the sound button, the mute item and the remote-sound item do, and builds the
 * command line of the outside player. The class keeps two independent states, the mute tag and the
 * remote-sound flag, and acts through Environment callbacks, skipping one that is unset. Remote
 * sound starts in two steps: EnableRemoteSound posts a notification, and
 * callStartSoundServerinThread then launches the player with what soundPlayerLaunch derives. The
 * item's title turns to "Disable Remote Sound" only once soundPlayerState is told that the player
 * plays.
 */
#include "session/engine/sound/HLVSoundControls.h"

#include <cctype>
#include <cstring>

#include "platform/system/Workspace.h"
#include "session/engine/util/HLVLogger.h"

namespace session::sound {
namespace {

std::string trim(const std::string& s) {
  const char* space = " \t\r\n\v\f";
  const auto first = s.find_first_not_of(space);
  if (first == std::string::npos)
    return {};
  // A kept character exists here, so the second search cannot fail: for " ab " first is 1, the
  // last index 2 and the length 2.
  return s.substr(first, s.find_last_not_of(space) - first + 1);
}

}  // namespace

std::string escapeHostDescription(const std::string& text) {
  static constexpr const char* kKept = "-._~!$&'()*+,;=:@/?#";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  for (unsigned char c : trim(text)) {
    // strchr also matches the terminating zero, hence the separate test for a zero byte. '%' is
    // not in the kept set, so text that is already escaped is escaped again: "%20" becomes
    // "%2520".
    if (std::isalnum(c) || (c != 0 && std::strchr(kKept, c))) {
      escaped += static_cast<char>(c);
    } else {
      escaped += '%';
      escaped += kHex[c >> 4];
      escaped += kHex[c & 0x0F];
    }
  }
  std::string out;
  for (char c : escaped) {
    if (c == '\'')
      out += "\\'";
    else
      out += c;
  }
  return out;
}

SoundPlayerLaunch soundPlayerLaunch(const SoundPlayerInputs& in) {
  SoundPlayerLaunch launch;
  launch.program = kSoundPlayerPath;
  // The text "NULL" counts as no proxy, just as an empty string does.
  const bool useProxy = !in.lanConnection && !in.bestProxy.empty() && in.bestProxy != "NULL";
  const std::string server = useProxy ? in.bestProxy : in.defaultServer;
  const std::string topic = in.instantAccess ? in.loggedInUseName : in.proxyTopic;
  const std::string description =
      escapeHostDescription(in.instantAccess ? in.loggedInUseName : in.connectedHostDesc);
  // The token goes on standard input, never on a command line others can read.
  launch.args = {server, topic, description, "-"};
  launch.stdinData = in.viewerToken + "\n";
  return launch;
}

void callStartSoundServerinThread(const std::function<void()>& sendSoundStart,
                                  const SoundPlayerInputs& inputs) {
  if (sendSoundStart)
    sendSoundStart();
  const SoundPlayerLaunch launch = soundPlayerLaunch(inputs);
  const auto pid = platform::system::Workspace::shared().launchApplication(
      launch.program, launch.args, launch.stdinData);
  // The arguments name the relay and the host: they stay out of the log.
  HLVLogger::instanceViewer().logString(pid ? "sound player started" : "sound player not started");
}

bool HLVSoundControls::canMuteUnMute() const {
  return env_.sessionUp && env_.sessionUp() && env_.isSoundEnablePreference &&
         env_.isSoundEnablePreference();
}

int HLVSoundControls::doMuteUnMute(int tag) {
  if (!env_.sessionUp || !env_.sessionUp())
    return muteTag_;
  if (tag == 0) {
    if (env_.sendMuteState)
      env_.sendMuteState(1);
    muteTag_ = 1;
  } else {
    // The flush is requested before the host is told to send sound again; the test checks this
    // order.
    if (env_.flushAudioData)
      env_.flushAudioData();
    if (env_.sendMuteState)
      env_.sendMuteState(0);
    muteTag_ = 0;
  }
  return muteTag_;
}

void HLVSoundControls::EnableDisableSound(bool imageIsDisableSound) {
  const int trigger = env_.soundTrigger ? env_.soundTrigger() : 0;
  if (trigger == 0) {
    // Until the player has reported playing, the button can only start sound, and muteTag_ stays
    // as it was.
    if (!imageIsDisableSound)
      return;
    if (env_.sendMuteState)
      env_.sendMuteState(0);
    if (env_.enableSound)
      env_.enableSound();
    return;
  }
  doMuteUnMute(imageIsDisableSound ? 1 : 0);
}

std::string HLVSoundControls::EnableRemoteSound(const std::string& title) {
  if (!isEnabledSound_ && title == kEnableRemoteSound) {
    isEnabledSound_ = true;
    if (env_.postSoundPlayarStart)
      env_.postSoundPlayarStart();
    return title;
  }
  if (isEnabledSound_ && title == kDisableRemoteSound) {
    isEnabledSound_ = false;
    if (env_.postSoundPlayerQuit)
      env_.postSoundPlayerQuit();
    return kEnableRemoteSound;
  }
  return title;
}

std::string HLVSoundControls::soundPlayerState(bool playing) {
  if (playing)
    return kDisableRemoteSound;
  // Also covers a player that stopped by itself: with the flag cleared, the next "Enable Remote
  // Sound" posts a start again.
  isEnabledSound_ = false;
  return kEnableRemoteSound;
}

}  // namespace session::sound
