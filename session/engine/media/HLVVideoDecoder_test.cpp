#include "session/engine/media/HLVVideoDecoder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/media/AnnexB.h"
#include "platform/media/VideoSurfaceWidget.h"
#include "session/engine/connection/HLVConnectionManagerTestSupport.h"
#include "session/engine/media/HLVDisplayLayer.h"
#include "session/engine/media/VideoTestSupport.h"
#include "session/engine/protocol/HLVIOEvent.h"
#include "session/engine/protocol/ProtocolTestSupport.h"
#include "tests/fixtures/H264Fixture.h"

namespace session::test {
namespace {

using halvane::test::AccessUnit;
using halvane::test::fixturePath;
using halvane::test::loadAccessUnits;
using session::testing::RecordingSocketReader;
using std::chrono::milliseconds;

class VideoDecoderTest : public ManagerFixture {
 protected:
  void SetUp() override {
    ManagerFixture::SetUp();
    HLVVideoDecoder::resetFrameDecoderForTests();
    makeDecoder();
  }

  void makeDecoder() { makeDecoderFor(layer); }
  void makeDecoderFor(HLVDisplayLayer& display) {
    decoder.reset();
    HLVVideoDecoder::Environment env;
    env.isRelayLink = [this](HLVSocketReader&) { return relay; };
    env.isRelayConnected = [this] { return relayConnected; };
    env.isVTRequired = [this] { return vtRequired; };
    env.isNeedToSendACK = [this] { return needAck; };
    env.hostMajorVersion = [this] { return major; };
    env.eventWriter = [this] { return writer; };
    env.enqueueEvent = [this](std::unique_ptr<HLVIOEvent> event) {
      // Sent at once, so that the written units show the order of events and reads.
      const std::size_t before = writer->units().size();
      event->sendEvent();
      const auto units = writer->units();
      std::string sent = "sent:";
      for (std::size_t i = before; i < units.size(); ++i)
        for (auto b : units[i])
          sent += std::to_string(b) + ",";
      timeline.push_back(sent);
    };
    env.displayQuality = [this] { return quality; };
    env.splitScreenSelected = [this] { return split; };
    env.isMonitorSwitchedFromMultipleMonitorSupport = [this] { return switched; };
    env.drawImageBufferOnWindows = [this](platform::media::PicturePtr p) {
      if (beforeWindowPicture)
        beforeWindowPicture();
      windowPictures.push_back(p);
    };
    env.playAudioForVideoPTS = [this](std::int64_t t) { videoTimes.push_back(t); };
    env.changeQualityForViewer = [this](int level) {
      timeline.push_back("changeQualityForViewer:" + std::to_string(level));
    };
    env.updateViewerPreference = [this] { timeline.push_back("updateViewerPreference"); };
    env.hostDesktopPixels = [this] { return desktopPixels; };
    env.decoderIsBottleneck = [this] { return bottleneck.load(); };
    env.readAheadOfDecoder = [this](bool ahead) { readingAhead.push_back(ahead); };
    decoder = std::make_unique<HLVVideoDecoder>(*manager, display, env);
  }

  // A reader whose every header read (the first read of each frame) first lets `perFrame`
  // pass on the virtual clock.
  std::shared_ptr<ScriptedReader> makeReader() {
    auto reader = std::make_shared<ScriptedReader>(relay);
    reader->setBeforeRead([this](std::size_t, std::int32_t count) {
      if (count == static_cast<std::int32_t>(video::kHeaderLength) ||
          count == static_cast<std::int32_t>(video::kLegacyHeaderLength)) {
        timeline.push_back("header");
        clock->advance(perFrame);
      } else {
        timeline.push_back("read:" + std::to_string(count));
      }
    });
    return reader;
  }

  // Sends every access unit of the stream as one frame message and reads them all.
  int playStream(ScriptedReader& reader,
                 const std::vector<AccessUnit>& units,
                 std::uint8_t type = video::kTypeFrame) {
    int ok = 0;
    for (const auto& unit : units) {
      const Bytes packet = type == video::kTypeTimedFrame ? timedPacket(0, unit) : unit;
      addFrame(reader, frameMessage(type, {packet}));
      ok += decoder->readVideoFrame(reader, type) ? 1 : 0;
    }
    // Read one after the other while the decoding thread decodes; then all decoded.
    decoder->finishFrames();
    return ok;
  }

  // One frame read and, as before the loop's next message of another kind, decoded.
  bool readFrame(HLVSocketReader& reader, std::uint8_t type) {
    const bool ok = decoder->readVideoFrame(reader, type);
    decoder->finishFrames();
    return ok;
  }

  // On the relay the header and the body travel as messages of their own.
  void addFrame(ScriptedReader& reader, const Bytes& message) {
    if (!relay) {
      reader.add(message);
      return;
    }
    reader.add(Bytes(message.begin(), message.begin() + video::kHeaderLength));
    if (message.size() > video::kHeaderLength)
      reader.add(Bytes(message.begin() + video::kHeaderLength, message.end()));
  }

  std::uint64_t pictures() const { return layer.surface()->picturesEnqueued(); }
  QSize shownSize() const {
    layer.surface()->waitForConverter();
    platform::media::VideoSurface::Frame frame = layer.surface()->frameForPaint();
    const QSize size = frame.image.size();
    frame.image = QImage();
    layer.surface()->notePainted(frame);
    return size;
  }

  std::vector<AccessUnit> stream(const std::string& name) {
    auto units = loadAccessUnits(fixturePath(name));
    EXPECT_FALSE(units.empty()) << "fixture " << name << " missing";
    return units;
  }

  bool relay = false, relayConnected = true, vtRequired = true, needAck = false, switched = false;
  int major = 7, split = 0;
  std::int64_t desktopPixels = 0;
  // The decoder the bottleneck: frames go to the decoding thread (else the reader decodes).
  std::atomic<bool> bottleneck{true};
  // What the decoder told the environment of the reader reading ahead, in order.
  std::vector<bool> readingAhead;
  std::string quality = "Automatic";
  milliseconds perFrame{10};
  std::shared_ptr<RecordingSocketReader> writer = std::make_shared<RecordingSocketReader>();
  std::vector<std::string> timeline;
  std::vector<platform::media::PicturePtr> windowPictures;
  // Called on the decoding thread as each picture is handed to the monitor windows.
  std::function<void()> beforeWindowPicture;
  std::vector<std::int64_t> videoTimes;
  HLVDisplayLayer layer;
  std::unique_ptr<HLVVideoDecoder> decoder;
};

TEST_F(VideoDecoderTest, DecodesFfmpegStreamsFrameByFrame) {
  for (const char* name : {"baseline_640x360.h264", "main_640x360.h264", "high_640x360.h264",
                           "slices8_640x360.h264"}) {
    SCOPED_TRACE(name);
    makeDecoder();
    const std::uint64_t before = pictures();
    const auto units = stream(name);
    auto reader = makeReader();
    EXPECT_EQ(playStream(*reader, units), static_cast<int>(units.size()));
    EXPECT_EQ(reader->left(), 0u);
    EXPECT_EQ(pictures() - before, units.size());
    EXPECT_EQ(shownSize(), QSize(640, 360));
    // Parameter sets repeated with every key frame keep the one decoder.
    EXPECT_EQ(decoder->decoderSessionsCreated(), 1);
  }
  EXPECT_GT(HLVVideoDecoder::frameDecoder(), 0);
}

TEST_F(VideoDecoderTest, TwoAccessUnitsInOneFrameGiveTwoPictures) {
  const auto units = stream("baseline_640x360.h264");
  ASSERT_GE(units.size(), 2u);
  auto reader = makeReader();
  reader->add(frameMessage(video::kTypeFrame, {units[0], units[1]}));
  EXPECT_TRUE(readFrame(*reader, video::kTypeFrame));
  EXPECT_EQ(pictures(), 2u);
  EXPECT_EQ(reader->left(), 0u);
}

TEST_F(VideoDecoderTest, TimedFramesStripPacketHeadersAndPassTheVideoTime) {
  const auto units = stream("baseline_640x360.h264");
  ASSERT_GE(units.size(), 2u);
  auto reader = makeReader();
  // The second packet starts at the first packet's full size (header included).
  reader->add(frameMessage(video::kTypeTimedFrame,
                           {timedPacket(4200000, units[0]), timedPacket(-350000, units[1])}));
  EXPECT_TRUE(readFrame(*reader, video::kTypeTimedFrame));
  EXPECT_EQ(pictures(), 2u);
  EXPECT_EQ(videoTimes, (std::vector<std::int64_t>{42, -3}));
}

TEST_F(VideoDecoderTest, ResolutionChangeInTheStreamBuildsANewDecoder) {
  const auto small = stream("baseline_320x240.h264");
  const auto large = stream("baseline_640x360.h264");
  auto reader = makeReader();
  playStream(*reader, small);
  EXPECT_EQ(shownSize(), QSize(320, 240));
  playStream(*reader, large);
  EXPECT_EQ(shownSize(), QSize(640, 360));
  EXPECT_EQ(decoder->decoderSessionsCreated(), 2);
  EXPECT_EQ(pictures(), small.size() + large.size());
}

// The host's announced desktop caps the pictures: a stream declaring more is refused with
// a log line, and one within it (a resolution change included) decodes.
TEST_F(VideoDecoderTest, PicturesAreCappedByTheAnnouncedDesktop) {
  const auto small = stream("baseline_320x240.h264");
  const auto large = stream("baseline_640x360.h264");
  auto reader = makeReader();

  desktopPixels = 320 * 240;
  EXPECT_EQ(playStream(*reader, small), static_cast<int>(small.size()));
  EXPECT_EQ(pictures(), small.size());
  // Frames of a larger stream keep the stream in step but give no picture.
  EXPECT_EQ(playStream(*reader, large), static_cast<int>(large.size()));
  EXPECT_EQ(pictures(), small.size());
  EXPECT_EQ(reader->left(), 0u);
  int refusals = 0;
  for (const std::string& line : viewerLogMessages())
    refusals += line.find("video stream of 640x360 refused") != std::string::npos ? 1 : 0;
  EXPECT_GT(refusals, 0);

  // The host announces a larger desktop: the same stream decodes at its next key frame,
  // and so does a change back to the smaller size.
  desktopPixels = 640 * 360;
  EXPECT_EQ(playStream(*reader, large), static_cast<int>(large.size()));
  EXPECT_EQ(pictures(), small.size() + large.size());
  EXPECT_EQ(shownSize(), QSize(640, 360));
  playStream(*reader, small);
  EXPECT_EQ(shownSize(), QSize(320, 240));
  EXPECT_EQ(pictures(), 2 * small.size() + large.size());
}

TEST_F(VideoDecoderTest, ParameterSetsOfEqualLengthAreComparedByBytes) {
  const auto units = stream("equal_length_change.h264");
  auto reader = makeReader();
  EXPECT_EQ(playStream(*reader, units), static_cast<int>(units.size()));
  EXPECT_EQ(decoder->decoderSessionsCreated(), 2);
  EXPECT_EQ(shownSize(), QSize(800, 360));
  EXPECT_EQ(pictures(), units.size());
}

TEST_F(VideoDecoderTest, ReportedChangeOrTypeSwitchRebuildsOnTheNextKeyFrame) {
  const auto units = stream("baseline_640x360.h264");  // key frames at 0 and 15
  ASSERT_GE(units.size(), 16u);
  const std::vector<AccessUnit> first(units.begin(), units.begin() + 15);
  const std::vector<AccessUnit> second(units.begin() + 15, units.end());
  auto reader = makeReader();

  playStream(*reader, first);
  playStream(*reader, second);
  EXPECT_EQ(decoder->decoderSessionsCreated(), 1);  // same bytes, nothing reported

  decoder->setIsResolutionChanged(true);
  playStream(*reader, first);
  EXPECT_EQ(decoder->decoderSessionsCreated(), 2);
  EXPECT_FALSE(decoder->isResolutionChanged());

  // A key frame in the other frame type.
  playStream(*reader, second, video::kTypeTimedFrame);
  EXPECT_EQ(decoder->decoderSessionsCreated(), 3);
  EXPECT_EQ(decoder->msgTypeOfVideo(), video::kTypeTimedFrame);
  EXPECT_EQ(pictures(), 2 * units.size());
}

struct BadFrame {
  const char* name;
  Bytes message;
  bool result;       // what readVideoFrame answers
  bool staysInStep;  // the next frame is still read and decoded
};

TEST_F(VideoDecoderTest, MalformedFramesAreDroppedOrEndTheLoopNeverRead) {
  const auto units = stream("baseline_640x360.h264");
  const Bytes good = frameMessage(video::kTypeFrame, {units[0]});
  auto withBody = [](Bytes header, std::size_t n) {
    header.resize(header.size() + n, 0x11);
    return header;
  };
  std::vector<BadFrame> cases = {
      {"eleven packets",
       withBody(frameHeader(video::kTypeFrame, std::vector<std::uint32_t>(10, 3), 11, 33), 33),
       true, true},
      {"sizes above body", withBody(frameHeader(video::kTypeFrame, {40, 40}, 2, 50), 50), true,
       true},
      {"sizes below body", withBody(frameHeader(video::kTypeFrame, {4, 4}, 2, 50), 50), true, true},
      {"body above the limit",
       withBody(frameHeader(video::kTypeFrame, {video::kMaxBodyLength + 1}),
                video::kMaxBodyLength + 1),
       true, true},
      {"body above the limit cut short",
       withBody(frameHeader(video::kTypeFrame, {video::kMaxBodyLength + 1}), 1000), false, false},
      {"body no host can mean",
       frameHeader(video::kTypeFrame,
                   {static_cast<std::uint32_t>(limits::kMaxAnnouncedLength) + 1}),
       false, false},
      {"no packets on the direct link", frameHeader(video::kTypeFrame, {}, 0, 0), false, true},
      {"body cut short", withBody(frameHeader(video::kTypeFrame, {500}), 100), false, false},
      {"header cut short", Bytes(20, 0), false, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    makeDecoder();
    const std::uint64_t before = pictures();
    auto reader = makeReader();
    reader->add(c.message);
    EXPECT_EQ(readFrame(*reader, video::kTypeFrame), c.result);
    EXPECT_EQ(pictures(), before);
    if (c.staysInStep) {
      reader->add(good);
      EXPECT_TRUE(readFrame(*reader, video::kTypeFrame));
      EXPECT_EQ(pictures(), before + 1);
    }
  }
}

TEST_F(VideoDecoderTest, TimedPacketShorterThanItsHeaderIsDroppedInStep) {
  const auto units = stream("baseline_640x360.h264");
  auto reader = makeReader();
  Bytes bad = frameHeader(video::kTypeTimedFrame, {20, 48});
  bad.resize(bad.size() + 68, 0);
  reader->add(bad);
  EXPECT_TRUE(readFrame(*reader, video::kTypeTimedFrame));
  EXPECT_TRUE(videoTimes.empty());
  reader->add(frameMessage(video::kTypeTimedFrame, {timedPacket(100000, units[0])}));
  EXPECT_TRUE(readFrame(*reader, video::kTypeTimedFrame));
  EXPECT_EQ(pictures(), 1u);
}

TEST_F(VideoDecoderTest, FramesWithoutADecodingPathAreReadAndDropped) {
  const auto units = stream("baseline_640x360.h264");
  auto reader = makeReader();
  struct Path {
    bool vt;
    int major;
    std::uint8_t type;
    bool decoded;
  };
  const std::vector<Path> paths = {
      {true, 7, 63, true},  {true, 6, 63, false},  {false, 7, 63, false},
      {true, 4, 64, true},  {true, 6, 64, true},   {true, 7, 64, true},
      {false, 6, 64, true}, {false, 7, 64, false}, {false, 4, 64, false},
  };
  std::uint64_t expected = 0;
  for (const auto& p : paths) {
    SCOPED_TRACE(std::to_string(p.type) + " vt " + std::to_string(p.vt) + " major " +
                 std::to_string(p.major));
    vtRequired = p.vt;
    major = p.major;
    const Bytes packet = p.type == 63 ? timedPacket(0, units[0]) : units[0];
    // Type 63 lengths are big-endian: a drop must read them that way to stay in step.
    reader->add(frameMessage(p.type, {packet}));
    EXPECT_TRUE(readFrame(*reader, p.type));
    EXPECT_EQ(reader->left(), 0u);
    expected += p.decoded ? 1 : 0;
    EXPECT_EQ(pictures(), expected);
  }
}

TEST_F(VideoDecoderTest, OlderHeaderFramesDecodeLengthPrefixedPackets) {
  // Older hosts: 144-byte header with the parameter sets, length-prefixed packets.
  const auto units = stream("baseline_640x360.h264");
  major = 5;
  auto reader = makeReader();
  int frames = 0;
  for (const auto& unit : units) {
    Bytes sps, pps, prefixed;
    for (auto nal : platform::media::splitAnnexB(unit)) {
      const int t = platform::media::nalUnitType(nal);
      if (t == platform::media::kNalSps) {
        sps.assign(nal.begin(), nal.end());
      } else if (t == platform::media::kNalPps) {
        pps.assign(nal.begin(), nal.end());
      } else {
        Bytes len(4);
        putBe32(len.data(), static_cast<std::uint32_t>(nal.size()));
        prefixed.insert(prefixed.end(), len.begin(), len.end());
        prefixed.insert(prefixed.end(), nal.begin(), nal.end());
      }
    }
    Bytes h(video::kLegacyHeaderLength, 0);
    putLe32(h.data(), sps.empty() ? 0 : 1);
    std::copy(sps.begin(), sps.end(), h.begin() + 4);
    putLe32(h.data() + 60, static_cast<std::uint32_t>(sps.size()));
    std::copy(pps.begin(), pps.end(), h.begin() + 64);
    putLe32(h.data() + 88, static_cast<std::uint32_t>(pps.size()));
    putLe32(h.data() + 92, 1);
    putLe32(h.data() + 96, static_cast<std::uint32_t>(prefixed.size()));
    putLe32(h.data() + 136, static_cast<std::uint32_t>(prefixed.size()));
    putLe32(h.data() + 140, 77);
    h.insert(h.end(), prefixed.begin(), prefixed.end());
    reader->add(h);
    frames += readFrame(*reader, video::kTypeFrame) ? 1 : 0;
  }
  EXPECT_EQ(frames, static_cast<int>(units.size()));
  EXPECT_EQ(pictures(), units.size());
  EXPECT_EQ(decoder->decoderSessionsCreated(), 1);
  EXPECT_EQ(videoTimes.size(), units.size());
  EXPECT_EQ(videoTimes.front(), 77);
}

TEST_F(VideoDecoderTest, AllMonitorsModeSendsPicturesOnlyToTheMonitorWindows) {
  const auto units = stream("baseline_640x360.h264");
  auto reader = makeReader();
  split = 9999;
  playStream(*reader, {units[0], units[1]});
  EXPECT_EQ(windowPictures.size(), 2u);
  EXPECT_EQ(pictures(), 0u);

  switched = true;  // a switch from the monitor windows is under way: nothing is shown
  playStream(*reader, {units[2]});
  split = 0;
  playStream(*reader, {units[3]});
  EXPECT_EQ(windowPictures.size(), 2u);
  EXPECT_EQ(pictures(), 0u);

  switched = false;
  playStream(*reader, {units[4]});
  EXPECT_EQ(pictures(), 1u);
}

// ---- The decoding thread ----

// Pictures handed to the monitor windows (split mode), the first of them held in its
// hand-over until the test lets it go.
class DecodingThreadTest : public VideoDecoderTest {
 protected:
  void SetUp() override {
    VideoDecoderTest::SetUp();
    split = 9999;
    holdFirstHandOver();
  }
  void holdFirstHandOver() {
    handOvers = 0;
    release = std::promise<void>();
    beforeWindowPicture = [this, released = release.get_future().share()] {
      decodingThread = std::this_thread::get_id();
      if (handOvers++ == 0)
        released.wait();
    };
  }
  void read(ScriptedReader& reader, const AccessUnit& unit) {
    addFrame(reader, frameMessage(video::kTypeFrame, {unit}));
    ASSERT_TRUE(decoder->readVideoFrame(reader, video::kTypeFrame));
  }

  std::atomic<int> handOvers{0};
  std::promise<void> release;
  std::atomic<std::thread::id> decodingThread;
};

TEST_F(DecodingThreadTest, TheLinkIsReadWhileAFrameIsDecoded) {
  const auto units = stream("baseline_640x360.h264");
  auto reader = makeReader();
  // The first frame's picture is held in its hand-over; the next frame is read all the
  // same, and waits for the decoding thread.
  read(*reader, units[0]);
  read(*reader, units[1]);
  EXPECT_EQ(reader->left(), 0u);
  ASSERT_TRUE(eventually([&] { return handOvers == 1; }));
  EXPECT_EQ(decoder->framesWaiting(), 1u);

  // One more finds no room: once read, it waits for the decoding thread to take the one
  // before it.
  addFrame(*reader, frameMessage(video::kTypeFrame, {units[2]}));
  std::atomic<bool> letGo{false};
  bool returnedAfterLetGo = false;
  std::thread third([&] {
    EXPECT_TRUE(decoder->readVideoFrame(*reader, video::kTypeFrame));
    returnedAfterLetGo = letGo;
  });
  ASSERT_TRUE(eventually([&] { return reader->left() == 0; }));
  letGo = true;
  release.set_value();
  third.join();
  EXPECT_TRUE(returnedAfterLetGo);

  decoder->finishFrames();
  EXPECT_EQ(windowPictures.size(), 3u);
  EXPECT_NE(decodingThread.load(), std::this_thread::get_id());
}

// While the decoder keeps up, the reader decodes each frame itself, at once; frames go to
// the decoding thread only while it is the bottleneck, and back once it keeps up again.
TEST_F(DecodingThreadTest, TheReaderDecodesItselfWhileTheDecoderKeepsUp) {
  const auto units = stream("baseline_640x360.h264");
  beforeWindowPicture = [this] { decodingThread = std::this_thread::get_id(); };
  auto reader = makeReader();
  const std::thread::id self = std::this_thread::get_id();
  const std::vector<std::pair<bool, bool>> steps = {{false, true}, {true, false}, {false, true}};
  std::size_t frames = 0;
  for (const auto& [busy, onReader] : steps) {
    bottleneck = busy;
    read(*reader, units[frames++]);
    // Decoded before readVideoFrame returned, or by the decoding thread.
    if (onReader)
      EXPECT_EQ(windowPictures.size(), frames);
    // Reading ahead exactly while frames go to the decoding thread.
    EXPECT_EQ(readingAhead.empty() ? false : readingAhead.back(), !onReader) << "frame " << frames;
    decoder->finishFrames();
    ASSERT_EQ(windowPictures.size(), frames);
    EXPECT_EQ(decodingThread.load() == self, onReader) << "frame " << frames;
    // Not before a message of another kind, whose handler may start threads or programs:
    // they would inherit the policy.
    EXPECT_FALSE(!readingAhead.empty() && readingAhead.back()) << "frame " << frames;
  }
  EXPECT_EQ(readingAhead, (std::vector<bool>{true, false}));
}

// The loop's end decodes the frames still waiting, or drops them at a teardown; the next
// frame read starts the decoding thread again.
TEST_F(DecodingThreadTest, TheLoopsEndDecodesOrDropsTheWaitingFrames) {
  const auto units = stream("baseline_640x360.h264");  // key frames at 0 and 15
  ASSERT_GE(units.size(), 16u);
  for (const bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "stopped" : "link lost");
    makeDecoder();
    windowPictures.clear();
    readingAhead.clear();
    holdFirstHandOver();
    auto reader = makeReader();
    read(*reader, units[0]);
    read(*reader, units[1]);
    ASSERT_TRUE(eventually([&] { return handOvers == 1; }));
    std::thread ending([&] { decoder->messageLoopEnded(stopped); });
    if (stopped)
      ASSERT_TRUE(eventually([&] { return decoder->framesWaiting() == 0; }));
    // Either way it ends only once the frame in hand is through.
    release.set_value();
    ending.join();
    EXPECT_EQ(windowPictures.size(), stopped ? 1u : 2u);
    EXPECT_EQ(readingAhead, (std::vector<bool>{true, false}));

    read(*reader, units[15]);
    decoder->finishFrames();
    EXPECT_EQ(windowPictures.size(), stopped ? 2u : 3u);
  }
}

// A session's end never waits on a paint. The clock never moves and no event is handled, so
// the window shown on the layer's surface never paints and its first frames' hold never
// ends: the decoding thread, the decoder the bottleneck, waits with the second picture
// for a paint that will not come. Ending the loop (a teardown, from the GUI thread) still
// returns, and the frames it drops publish no picture. The same when the teardown's stop
// comes while the reader waits for room behind that frame.
TEST_F(DecodingThreadTest, AStopNeverWaitsOnAPaint) {
  const auto units = stream("baseline_640x360.h264");
  split = 0;
  beforeWindowPicture = nullptr;
  perFrame = milliseconds(0);
  for (const bool stopWhileWaitingForRoom : {false, true}) {
    SCOPED_TRACE(stopWhileWaitingForRoom ? "stop while the reader waits" : "the loop's end");
    HLVDisplayLayer shown;
    makeDecoderFor(shown);
    platform::media::VideoSurfaceWidget widget(shown.surface());
    widget.resize(64, 36);
    widget.show();
    std::stop_source teardown;
    decoder->messageLoopStarted(teardown.get_token());
    auto reader = makeReader();
    for (int i = 0; i < 3; ++i)
      read(*reader, units[i]);
    // The second picture waits for the first one's paint, the third frame for the thread.
    ASSERT_TRUE(eventually([&] { return shown.surface()->holdsAPicture(); }));
    ASSERT_EQ(decoder->framesWaiting(), 1u);
    std::thread fourth;
    if (stopWhileWaitingForRoom) {
      addFrame(*reader, frameMessage(video::kTypeFrame, {units[3]}));
      fourth = std::thread([&] { decoder->readVideoFrame(*reader, video::kTypeFrame); });
      ASSERT_TRUE(eventually([&] { return reader->left() == 0; }));
    }

    auto ended = std::async(std::launch::async, [&] {
      if (stopWhileWaitingForRoom) {
        teardown.request_stop();
        fourth.join();
      }
      decoder->messageLoopEnded(true);
    });
    const bool returned = ended.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    EXPECT_TRUE(returned) << "the end of the loop waits on a paint";
    if (!returned) {
      shown.surface()->setHoldsFirstFrames(false);  // to end the test at all
      teardown.request_stop();
    }
    ended.wait();
    // The first two pictures; none of a dropped frame.
    EXPECT_EQ(shown.surface()->picturesEnqueued(), 2u);
    EXPECT_EQ(decoder->framesWaiting(), 0u);
    decoder.reset();
  }
}

// A burst of large frames does not keep its bodies until the end: once the latest frames
// are small again, the large bodies kept for later frames are let go.
TEST_F(VideoDecoderTest, BodiesKeptForLaterFramesFollowTheRecentFrameSizes) {
  auto reader = makeReader();
  auto junkFrame = [](std::uint32_t length) {
    Bytes packet(length, 0x22);
    packet[0] = 0;
    packet[1] = 0;
    packet[2] = 1;
    packet[3] = 0x41;  // a slice before any parameter set: nothing to decode
    return frameMessage(video::kTypeFrame, {packet});
  };
  constexpr std::uint32_t kLarge = 4u << 20;
  for (int i = 0; i < 3; ++i) {
    reader->add(junkFrame(kLarge));
    ASSERT_TRUE(decoder->readVideoFrame(*reader, video::kTypeFrame));
  }
  decoder->finishFrames();
  EXPECT_GE(decoder->spareBytes(), kLarge) << "kept while frames are that large";

  for (int i = 0; i < 40; ++i) {
    reader->add(junkFrame(1000));
    ASSERT_TRUE(decoder->readVideoFrame(*reader, video::kTypeFrame));
  }
  decoder->finishFrames();
  EXPECT_GT(decoder->spareBytes(), 0u);
  EXPECT_LE(decoder->spareBytes(), 2u * 1000u);
  EXPECT_EQ(reader->left(), 0u);
}

// ---- Relay: acknowledgements and quality ----

class RelayVideoTest : public VideoDecoderTest {
 protected:
  void SetUp() override {
    VideoDecoderTest::SetUp();
    relay = true;
    needAck = true;
  }
  // A frame that reads whole but decodes to nothing, of the given body length.
  Bytes frameOfSize(std::uint32_t length) {
    Bytes packet(length, 0x22);
    packet[0] = 0;
    packet[1] = 0;
    packet[2] = 1;
    packet[3] = 0x41;  // a slice before any parameter set: nothing to decode against
    return frameMessage(video::kTypeFrame, {packet});
  }
  void readFrames(ScriptedReader& reader, int n, std::uint32_t length, milliseconds each) {
    perFrame = each;
    for (int i = 0; i < n; ++i) {
      addFrame(reader, frameOfSize(length));
      ASSERT_TRUE(readFrame(reader, video::kTypeFrame));
    }
  }
  std::vector<std::string> sends() const {
    std::vector<std::string> out;
    for (const auto& t : timeline)
      if (t.rfind("sent:", 0) == 0 || t.rfind("changeQuality", 0) == 0)
        out.push_back(t);
    return out;
  }
};

TEST_F(RelayVideoTest, LaterFramesAreAcknowledgedAfterTheirBodyWhileQualityIsLow) {
  manager->setUpdateQualityToHost(false);
  auto reader = makeReader();
  readFrames(*reader, 2, 1000, milliseconds(50));
  // The first frame is not acknowledged here (the loop acknowledges it before its
  // header); the second is, right after its body.
  EXPECT_EQ(timeline,
            (std::vector<std::string>{"header", "read:1000", "header", "read:1000", "sent:68,"}));
  EXPECT_EQ(writer->units(), (std::vector<Bytes>{{0x44}}));

  timeline.clear();
  manager->setLastQualityState(4);
  readFrames(*reader, 1, 1000, milliseconds(50));
  EXPECT_TRUE(sends().empty());

  manager->setLastQualityState(3);
  needAck = false;
  readFrames(*reader, 1, 1000, milliseconds(50));
  EXPECT_TRUE(sends().empty());
}

TEST_F(RelayVideoTest, DirectLinkNeverAcknowledgesAfterTheBody) {
  relay = false;
  manager->setUpdateQualityToHost(false);
  auto reader = makeReader();
  readFrames(*reader, 3, 1000, milliseconds(50));
  EXPECT_TRUE(writer->units().empty());
}

TEST_F(RelayVideoTest, FirstFrameSetsTheQualityFromThePreference) {
  struct Case {
    std::string preference;
    std::uint32_t length;
    int level;
    bool automatic;
  };
  // 20000 bytes in 0.5 s: 40000 bytes per second, level 3.
  const std::vector<Case> cases = {{"Automatic", 20000, 3, true},
                                   {"Automatic", 2000, 0, true},
                                   {"Optimize Quality", 20000, 6, false},
                                   {"Optimize Speed", 20000, 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.preference + " " + std::to_string(c.length));
    makeDecoder();
    timeline.clear();
    quality = c.preference;
    needAck = false;
    manager->setUpdateQualityToHost(true);
    manager->setLastQualityState(0);
    decoder->setIsAutoQualityChangeIsOn(!c.automatic);
    auto reader = makeReader();
    readFrames(*reader, 1, c.length, milliseconds(500));
    EXPECT_EQ(sends(),
              std::vector<std::string>{"changeQualityForViewer:" + std::to_string(c.level)});
    EXPECT_EQ(decoder->isAutoQualityChangeIsOn(), c.automatic);
    EXPECT_FALSE(manager->updateQualityToHost());
    EXPECT_EQ(timeline.back(), "updateViewerPreference");
    if (c.automatic) {
      EXPECT_EQ(manager->lastQualityState(), c.level);
      EXPECT_DOUBLE_EQ(manager->dataRate(), c.length / 0.5);
    }
  }
}

TEST_F(RelayVideoTest, ThirdSlowFrameAsksForALowerLevelFromTheRealRate) {
  manager->setUpdateQualityToHost(false);
  manager->setLastQualityState(5);
  needAck = false;
  auto reader = makeReader();
  // 24000 bytes in 2 s: 12000 bytes per second, level 1. (A fixed 51200 bytes would
  // give 25600 per second, level 2.)
  readFrames(*reader, 2, 24000, milliseconds(2000));
  EXPECT_TRUE(sends().empty());
  EXPECT_EQ(decoder->isQualityChangeRequired(), -2);
  readFrames(*reader, 1, 24000, milliseconds(2000));
  EXPECT_EQ(sends(), std::vector<std::string>{"sent:30,49,"});  // type 30, digit "1"
  EXPECT_EQ(writer->units(), (std::vector<Bytes>{{30}, {'1'}}));
  EXPECT_EQ(manager->lastQualityState(), 1);
  EXPECT_EQ(decoder->numberOFQualityChangeRequested(), 1);
  EXPECT_EQ(decoder->isQualityChangeRequired(), 0);
  EXPECT_DOUBLE_EQ(manager->dataRate(), 12000.0);

  // Slow again, but the level is not below the last one: nothing is asked, the streak
  // starts over.
  readFrames(*reader, 3, 24000, milliseconds(2000));
  EXPECT_EQ(sends().size(), 1u);
  EXPECT_EQ(decoder->isQualityChangeRequired(), 0);
}

TEST_F(RelayVideoTest, SeventhFastLargeFrameAsksForAHigherLevel) {
  manager->setUpdateQualityToHost(false);
  manager->setLastQualityState(1);
  needAck = false;
  auto reader = makeReader();
  readFrames(*reader, 6, 9000, milliseconds(100));  // 90000 bytes per second: level 5
  EXPECT_TRUE(sends().empty());
  readFrames(*reader, 1, 4500, milliseconds(100));  // small frames do not count
  EXPECT_TRUE(sends().empty());
  readFrames(*reader, 1, 9000, milliseconds(100));
  EXPECT_EQ(sends(), std::vector<std::string>{"sent:30,53,"});  // digit "5"
  EXPECT_EQ(manager->lastQualityState(), 5);
  // Frames neither slow nor fast leave the streak as it is.
  readFrames(*reader, 3, 9000, milliseconds(100));
  readFrames(*reader, 2, 9000, milliseconds(500));
  EXPECT_EQ(decoder->isQualityChangeRequired(), 3);
}

TEST_F(RelayVideoTest, AtMostTwentyChangesPerConnectionAndNoneWhenAutomaticIsOff) {
  manager->setUpdateQualityToHost(false);
  manager->setLastQualityState(6);
  needAck = false;
  auto reader = makeReader();
  for (int cycle = 0; cycle < 11; ++cycle) {
    readFrames(*reader, 3, 1000, milliseconds(2000));  // level 0
    readFrames(*reader, 7, 20000, milliseconds(100));  // level 6
  }
  EXPECT_EQ(decoder->numberOFQualityChangeRequested(), 20);
  EXPECT_EQ(sends().size(), 20u);

  decoder->resetQualityCounters();  // a new connection
  decoder->setIsAutoQualityChangeIsOn(false);
  readFrames(*reader, 3, 1000, milliseconds(2000));
  EXPECT_EQ(sends().size(), 20u);
}

TEST_F(RelayVideoTest, BodyInSeveralMessagesAndALostRelay) {
  const auto units = stream("baseline_640x360.h264");
  manager->setUpdateQualityToHost(false);
  needAck = false;
  auto reader = makeReader();
  const Bytes message = frameMessage(video::kTypeFrame, {units[0]});
  reader->add(Bytes(message.begin(), message.begin() + 48));
  const std::size_t third = (message.size() - 48) / 3;
  reader->add(Bytes(message.begin() + 48, message.begin() + 48 + third));
  reader->add(Bytes(message.begin() + 48 + third, message.begin() + 48 + 2 * third));
  reader->add(Bytes(message.begin() + 48 + 2 * third, message.end()));
  EXPECT_TRUE(readFrame(*reader, video::kTypeFrame));
  EXPECT_EQ(pictures(), 1u);

  // The relay went away between header and body: nothing more is read or decoded.
  relayConnected = false;
  addFrame(*reader, frameMessage(video::kTypeFrame, {units[1]}));
  EXPECT_FALSE(readFrame(*reader, video::kTypeFrame));
  EXPECT_EQ(reader->left(), 1u);
  EXPECT_EQ(pictures(), 1u);
  EXPECT_TRUE(logged("HLVViewer(Studio) : total read is  fail 0"));
}

TEST(VideoDecoderHelpers, StopDecodingWritesExitAndTwelveZeros) {
  session::testing::RecordingSocketReader writer;
  EXPECT_TRUE(HLVVideoDecoder::stopDecoding(writer));
  EXPECT_EQ(writer.units(),
            (std::vector<Bytes>{{'E', 'X', 'I', 'T', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}));
  EXPECT_EQ(HLVVideoDecoder::ClampIntToByte(-4), 0);
  EXPECT_EQ(HLVVideoDecoder::ClampIntToByte(255), 255);
  EXPECT_EQ(HLVVideoDecoder::ClampIntToByte(256), 255);
  EXPECT_EQ(HLVVideoDecoder::ClampIntToByte(17), 17);
}

}  // namespace
}  // namespace session::test
