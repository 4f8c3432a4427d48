// Packets of any content through the player: the packet list, ADTS framing, buffer
// filling and decoding on the null sink. Each packet is a length byte, a flags byte (raw
// frame, video time step) and its bytes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "session/engine/sound/AudioPlayer.h"

namespace {
using namespace session::sound;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static auto clock = [] {
    auto c = std::make_shared<platform::dispatch::VirtualClock>();
    platform::dispatch::Clock::setShared(c);
    return c;
  }();
  if (size < 1)
    return 0;
  AudioPlayer::Environment env;
  env.openOutput = [](const platform::media::AudioFormat& f) {
    return platform::media::AudioOutput::openNullSink(f, clock);
  };
  {
    AudioPlayer player(env);
    player.setConnectionType(data[0] % 3);
    player.startPlayerONPTS();
    std::size_t at = 1;
    std::uint32_t time = 1;
    std::int64_t video = 0;
    while (at + 2 <= size) {
      const std::size_t length = std::size_t(data[at]) * 5;
      const std::uint8_t flags = data[at + 1];
      at += 2;
      const std::size_t n = std::min(length, size - at);
      std::vector<std::uint8_t> bytes(data + at, data + at + n);
      at += n;
      time += flags >> 2;
      if (flags & 2)
        video += 100 * (flags >> 4);
      player.addAudioData(std::move(bytes), {time, static_cast<std::uint32_t>(n)}, flags & 1);
      player.playAudioForVideoPTS(video);
      player.audio_callbackFullRun();
      clock->advance(std::chrono::milliseconds(20));
    }
    for (int i = 0; i < 4; ++i) {
      player.audio_callbackFullRun();
      clock->advance(std::chrono::milliseconds(50));
    }
  }
  AudioPlayer::resetProcessStateForTests();
  return 0;
}
