#pragma once
// The session's sound controls: the toolbar's sound button (the host's sound through the
// sound channel, muted and unmuted by messages to the host) and the remote-sound menu item
// (the suite's outside sound player, started with the session's relay, topic, host and
// token, told to quit by a notification).
//
// The decisions are plain functions of this class; the toolbar and the menu call them and
// show what they return.
#include <functional>
#include <string>
#include <vector>

namespace session::sound {

// What the outside player is started with; the token goes on its standard input.
struct SoundPlayerLaunch {
  std::string program;  // installation path, resolved through Paths
  std::vector<std::string> args;
  std::string stdinData;
};

struct SoundPlayerInputs {
  std::string bestProxy;
  bool lanConnection = false;  // the delegate's connection information says "LAN CONNECTION"
  std::string defaultServer;   // a setting
  bool instantAccess = false;  // sessionType "1"
  std::string loggedInUseName;
  std::string proxyTopic;
  std::string connectedHostDesc;
  std::string viewerToken;
};

inline constexpr const char* kSoundPlayerPath =
    "/Applications/HalvaneSuite/Resources/HLVSoundPlayer";
inline constexpr const char* kEnableRemoteSound = "Enable Remote Sound";
inline constexpr const char* kDisableRemoteSound = "Disable Remote Sound";

// Trimmed of white space, percent-escaped as UTF-8 (characters legal in a URL kept), every
// "'" then written "\'".
std::string escapeHostDescription(const std::string& text);
SoundPlayerLaunch soundPlayerLaunch(const SoundPlayerInputs& inputs);

class HLVSoundControls {
 public:
  struct Environment {
    std::function<bool()> sessionUp;
    std::function<bool()> isSoundEnablePreference;     // viewer preference isSoundEnable == 1
    std::function<void(int muteState)> sendMuteState;  // HLVMuteUnMuteEvent on the send queue
    std::function<void()> enableSound;                 // the sound channel's first start
    std::function<void()> flushAudioData;              // flush 2 s after unmuting
    std::function<void()> postSoundPlayarStart;        // local "kHLVSoundPlayarStart"
    std::function<void()> postSoundPlayerQuit;         // distributed "kHLVSoundPlayerQuit"
    std::function<int()> soundTrigger;                 // times the player reported playing
  };

  explicit HLVSoundControls(Environment env) : env_(std::move(env)) {}

  // The mute menu item's tag and state: 0 sound on, 1 sound off.
  int muteTag() const { return muteTag_; }
  bool canMuteUnMute() const;
  // tag 0: mute (state 1); tag 1: flush later, unmute (state 0). Returns the new tag.
  int doMuteUnMute(int tag);
  // The toolbar button; imageIsDisableSound: it shows "disable-sound".
  void EnableDisableSound(bool imageIsDisableSound);
  // The remote-sound item: returns its new title.
  std::string EnableRemoteSound(const std::string& title);
  bool isEnabledSound() const { return isEnabledSound_; }
  void setIsEnabledSound(bool v) { isEnabledSound_ = v; }
  // "HLVSoundPlayerStartState": the item's title for the player's state.
  std::string soundPlayerState(bool playing);

 private:
  Environment env_;
  int muteTag_ = 0;
  bool isEnabledSound_ = false;
};

// Observer of "kHLVSoundPlayarStart" (on a thread of its own): asks the host to start its
// sound server (message 62), then starts the outside player.
void callStartSoundServerinThread(const std::function<void()>& sendSoundStart,
                                  const SoundPlayerInputs& inputs);

}  // namespace session::sound
