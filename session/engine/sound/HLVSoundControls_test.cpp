/*
 * Checks the sound controls against recorded callbacks and the launch of the outside player
 * against a recording workspace. Calls supplies an Environment whose callbacks append to one log,
 * so the tests compare the order of effects as well as their content. The log grows over a whole
 * test unless cleared, so later expectations repeat the earlier entries.
 */
#include "session/engine/sound/HLVSoundControls.h"

#include <gtest/gtest.h>

#include "platform/system/Workspace.h"

namespace session::sound {
namespace {

struct Calls {
  std::vector<std::string> log;
  int trigger = 0;
  bool up = true;
  // The callbacks capture this, so a Calls object must outlive the controls built from it. In
  // return, a test can change trigger or up afterwards and the controls see the new value at their
  // next call.
  HLVSoundControls::Environment env() {
    HLVSoundControls::Environment e;
    e.sessionUp = [this] { return up; };
    e.isSoundEnablePreference = [] { return true; };
    e.sendMuteState = [this](int s) { log.push_back("mute " + std::to_string(s)); };
    e.enableSound = [this] { log.push_back("enableSound"); };
    e.flushAudioData = [this] { log.push_back("flush"); };
    e.postSoundPlayarStart = [this] { log.push_back("kHLVSoundPlayarStart"); };
    e.postSoundPlayerQuit = [this] { log.push_back("kHLVSoundPlayerQuit"); };
    e.soundTrigger = [this] { return trigger; };
    return e;
  }
};

using Log = std::vector<std::string>;

TEST(SoundControls, FirstPressUnmutesAndStartsSoundThenPressesMuteAndUnmute) {
  Calls calls;
  HLVSoundControls controls(calls.env());
  controls.EnableDisableSound(false);  // any other image before sound played: nothing
  EXPECT_TRUE(calls.log.empty());
  // trigger is still 0, so this takes the first-start path: unmute, then enableSound, with no
  // flush.
  controls.EnableDisableSound(true);
  EXPECT_EQ(calls.log, (Log{"mute 0", "enableSound"}));
  calls.log.clear();
  calls.trigger = 1;                   // the player reported playing
  controls.EnableDisableSound(false);  // "enable-sound" image: mute
  EXPECT_EQ(calls.log, (Log{"mute 1"}));
  EXPECT_EQ(controls.muteTag(), 1);
  controls.EnableDisableSound(true);  // unmute: flush 2 s later, then state 0
  EXPECT_EQ(calls.log, (Log{"mute 1", "flush", "mute 0"}));
  EXPECT_EQ(controls.muteTag(), 0);
}

TEST(SoundControls, MuteMenuItemActsOnlyWhileTheSessionIsUp) {
  Calls calls;
  HLVSoundControls controls(calls.env());
  EXPECT_TRUE(controls.canMuteUnMute());
  EXPECT_EQ(controls.doMuteUnMute(0), 1);
  EXPECT_EQ(controls.doMuteUnMute(1), 0);
  calls.up = false;
  EXPECT_FALSE(controls.canMuteUnMute());
  // With the session down the old tag, 0, comes back instead of 1, and the log below shows that
  // nothing more was sent.
  EXPECT_EQ(controls.doMuteUnMute(0), 0);
  EXPECT_EQ(calls.log, (Log{"mute 1", "flush", "mute 0"}));
}

TEST(SoundControls, RemoteSoundItemStartsAndStopsTheOutsidePlayer) {
  Calls calls;
  HLVSoundControls controls(calls.env());
  // The start is posted, yet the title stays the same, because the player has not reported
  // playing.
  EXPECT_EQ(controls.EnableRemoteSound(kEnableRemoteSound), kEnableRemoteSound);
  EXPECT_TRUE(controls.isEnabledSound());
  // The player reports it plays: the item reads "Disable Remote Sound".
  EXPECT_EQ(controls.soundPlayerState(true), kDisableRemoteSound);
  EXPECT_EQ(controls.EnableRemoteSound(kDisableRemoteSound), kEnableRemoteSound);
  EXPECT_FALSE(controls.isEnabledSound());
  // A second "Enable" while already enabled does nothing.
  controls.EnableRemoteSound(kEnableRemoteSound);
  // The flag is already set, so neither branch matches. Four calls of EnableRemoteSound therefore
  // leave three notifications in the log.
  controls.EnableRemoteSound(kEnableRemoteSound);
  EXPECT_EQ(calls.log,
            (Log{"kHLVSoundPlayarStart", "kHLVSoundPlayerQuit", "kHLVSoundPlayarStart"}));
  // The player stopped on its own.
  EXPECT_EQ(controls.soundPlayerState(false), kEnableRemoteSound);
  EXPECT_FALSE(controls.isEnabledSound());
}

TEST(SoundControls, OutsidePlayerArguments) {
  struct Case {
    const char* name;
    SoundPlayerInputs in;
    std::vector<std::string> args;
  };
  SoundPlayerInputs base;
  base.bestProxy = "relay3.example";
  base.defaultServer = "sound.default.example";
  base.proxyTopic = "topic-9";
  base.loggedInUseName = "ann@example.com";
  base.connectedHostDesc = "  Studio Mac's 100% \"best\"/1  ";
  base.viewerToken = "TOKEN-SECRET";
  // Each case changes a fresh copy of base, so no case sees the change of another.
  auto with = [&](auto change) {
    SoundPlayerInputs in = base;
    change(in);
    return in;
  };
  // The outer blanks are trimmed, inner ones become %20, '%' becomes %25 and each double quote
  // %22, while '/' is kept. The doubled backslash is C++ notation for the single one put before
  // the apostrophe.
  const std::string desc = "Studio%20Mac\\'s%20100%25%20%22best%22/1";
  const Case cases[] = {
      {"relay with a best proxy", base, {"relay3.example", "topic-9", desc, "-"}},
      {"LAN",
       with([](auto& i) { i.lanConnection = true; }),
       {"sound.default.example", "topic-9", desc, "-"}},
      {"no proxy known",
       with([](auto& i) { i.bestProxy = ""; }),
       {"sound.default.example", "topic-9", desc, "-"}},
      {"instant access",
       with([](auto& i) { i.instantAccess = true; }),
       {"relay3.example", "ann@example.com", "ann@example.com", "-"}},
      {"non-ASCII",
       with([](auto& i) { i.connectedHostDesc = "B\xC3\xBCro"; }),
       {"relay3.example", "topic-9", "B%C3%BCro", "-"}},
  };
  for (const auto& c : cases) {
    const auto launch = soundPlayerLaunch(c.in);
    EXPECT_EQ(launch.program, kSoundPlayerPath) << c.name;
    EXPECT_EQ(launch.args, c.args) << c.name;
    EXPECT_EQ(launch.stdinData, "TOKEN-SECRET\n") << c.name;
  }
}

TEST(SoundControls, StartingTheOutsidePlayerAsksTheHostFirst) {
  auto workspace = std::make_shared<platform::system::RecordingWorkspace>();
  // The launch goes through the shared workspace, so the recorder has to be installed before the
  // call.
  platform::system::Workspace::setShared(workspace);
  std::vector<std::string> order;
  SoundPlayerInputs in;
  in.bestProxy = "relay3.example";
  in.proxyTopic = "topic-9";
  in.connectedHostDesc = "Host";
  in.viewerToken = "TOKEN-SECRET";
  callStartSoundServerinThread(
      [&] {
        order.push_back("message 62");
        // Checked inside the callback, this proves the order: no launch may be recorded yet when
        // the host is asked.
        EXPECT_TRUE(workspace->launches.empty());
      },
      in);
  // ASSERT, not EXPECT: the lines below index launches[0], which must exist.
  ASSERT_EQ(workspace->launches.size(), 1u);
  EXPECT_EQ(order, (std::vector<std::string>{"message 62"}));
  EXPECT_EQ(workspace->launches[0].macPath, kSoundPlayerPath);
  EXPECT_EQ(workspace->launches[0].args.size(), 4u);
  EXPECT_EQ(workspace->launches[0].stdinData, "TOKEN-SECRET\n");
  // Takes the recorder out of the process-wide slot, so that later tests do not launch into it.
  platform::system::Workspace::setShared(nullptr);
}

}  // namespace
}  // namespace session::sound
