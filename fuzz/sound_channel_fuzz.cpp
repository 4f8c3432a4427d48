// The sound channel's receive loop over any bytes, for both host kinds (the first byte
// chooses), with the player behind it on the null sink.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainQueue.h"
#include "session/engine/sound/HLVSoundChannel.h"
#include "session/engine/sound/SoundTestSupport.h"
#include "session/engine/transport/HLVHopConnection.h"
#include "session/engine/transport/HLVWSSoundConnectionMaker.h"

namespace {

using namespace session::sound;

class Connection : public session::HLVHopConnection {
 public:
  explicit Connection(std::shared_ptr<test::ScriptedReader> r) : reader(std::move(r)) {}
  std::shared_ptr<session::HLVSocketReader> getConnectionReader() override { return reader; }
  std::shared_ptr<test::ScriptedReader> reader;
};

// Installs the virtual clock and the manual main queue as the process-wide shared ones. It must
// exist before a channel is made, and being static in the entry point it is built once and serves
// every later input.
struct Fixture {
  std::shared_ptr<platform::dispatch::VirtualClock> clock =
      std::make_shared<platform::dispatch::VirtualClock>();
  std::shared_ptr<platform::dispatch::ManualMainQueue> main =
      std::make_shared<platform::dispatch::ManualMainQueue>();
  Fixture() {
    platform::dispatch::Clock::setShared(clock);
    platform::dispatch::MainQueue::setShared(main);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Fixture fixture;
  if (size < 1)
    return 0;
  // Only bit 0 counts: 0x03 gives true, 0x02 false. The remaining bytes are pushed as one block,
  // which is empty for a one-byte input.
  const bool major7 = data[0] & 1;
  auto reader = std::make_shared<test::ScriptedReader>();
  reader->push(std::vector<std::uint8_t>(data + 1, data + size));
  session::HLVWSSoundConnectionMaker maker;
  maker.setConnectionForSound(std::make_shared<Connection>(reader));
  maker.setIsWebConnected(true);
  {
    // The channel gets a raw pointer to the maker, so the maker is declared outside this block and
    // outlives it.
    HLVSoundChannel channel(&maker);
    HLVSoundChannel::Environment env;
    env.player.openOutput = [](const platform::media::AudioFormat& f) {
      return platform::media::AudioOutput::openNullSink(f, fixture.clock);
    };
    env.isMajor7 = [major7] { return major7; };
    channel.setEnvironment(env);
    channel.startConnectionFromSoundForViewer(true);
    channel.drainHandOver();
    if (auto player = channel.audioPlayer()) {
      // Eight rounds of 50 ms move the virtual clock by 400 ms without real waiting.
      for (int i = 0; i < 8; ++i) {
        player->audio_callbackFullRun();
        fixture.clock->advance(std::chrono::milliseconds(50));
      }
    }
    channel.reset();
  }
  // Runs what is still queued after the channel is destroyed. The queue is shared between inputs,
  // so leftovers would otherwise run during a later one.
  fixture.main->runPending();
  AudioPlayer::resetProcessStateForTests();
  return 0;
}
