// The queue rules of the audio output, against a device that plays on a test clock.
#include "sound/audio_out.h"

#include <gtest/gtest.h>

#include "sound/fake_output.h"
#include "support/fake_clock.h"

namespace nyro::sound {
namespace {

// At this rate 10 ms is 480 frames and 60 ms is 2880 frames, the figures the cases below are built
// from.
constexpr std::uint32_t kRate = 48000, kBuffer = 4800;  // a 100 ms queue

// Byte values run from 1 to 251 and are never zero, so the checks can tell packet bytes from the
// zero bytes of inserted silence.
std::vector<std::uint8_t> packet(std::size_t bytes) {
  std::vector<std::uint8_t> p(bytes);
  for (std::size_t i = 0; i < bytes; ++i) p[i] = static_cast<std::uint8_t>(i % 251 + 1);
  return p;
}

// clock is declared first, so it outlives out, which is destroyed first; device keeps a raw
// pointer to the fake so tests can still reach it after ownership moves into AudioOut.
struct Rig {
  test::FakeClock clock;
  FakeOutput* device = nullptr;
  std::unique_ptr<AudioOut> out;
  Rig() {
    auto d = std::make_unique<FakeOutput>(kRate, kBuffer, clock);
    device = d.get();
    out = std::make_unique<AudioOut>(kRate, std::move(d));
  }
};

// Frames are 4 bytes. Room is kBuffer minus what is queued: 2880 queued leaves 1920 frames. Into
// an empty queue 480 frames of silence go first, so 4320 frames fill it exactly (480 + 4320 =
// 4800) and 4321 do not fit. Seven bytes hold one whole frame, and with 100 frames already queued
// no silence is added.
TEST(AudioOut, QueueLimitsAndRoom) {
  struct Case {
    const char* what;
    std::uint32_t queued;
    std::size_t bytes;
    std::size_t written_frames;  // 0 = dropped
    // How many zero frames are expected at the start of the single write.
    std::size_t silence_frames;
  };
  const Case cases[] = {
      {"exactly 60 ms queued still plays", 2880, 480 * 4, 480, 0},
      {"one frame above 60 ms drops", 2881, 480 * 4, 0, 0},
      {"fills the room left exactly", 2880, 1920 * 4, 1920, 0},
      {"one frame more than the room drops", 2880, 1921 * 4, 0, 0},
      {"into an empty stream 10 ms of silence go first", 0, 480 * 4, 960, 480},
      {"silence and packet fill an empty queue exactly", 0, 4320 * 4, 4800, 480},
      {"silence counts against the room", 0, 4321 * 4, 0, 0},
      {"a trailing partial frame is ignored", 100, 7, 1, 0},
      {"less than a frame does nothing", 0, 3, 0, 0},
      {"an empty packet does nothing", 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    // Sets how many frames the device holds before the packet arrives.
    rig.device->prefill(c.queued);
    const auto p = packet(c.bytes);
    rig.out->play(p);
    const auto writes = rig.device->writes();
    if (c.written_frames == 0) {
      EXPECT_TRUE(writes.empty());
      continue;
    }
    // Silence and packet reach the device together as one write.
    ASSERT_EQ(writes.size(), 1u);
    const auto& w = writes[0];
    ASSERT_EQ(w.size(), c.written_frames * 4);
    const std::size_t zero = c.silence_frames * 4;
    EXPECT_EQ(std::vector<std::uint8_t>(w.begin(), w.begin() + zero),
              std::vector<std::uint8_t>(zero, 0));
    // std::equal compares only w's length, so the dropped bytes of a trailing partial frame are
    // never compared.
    EXPECT_TRUE(std::equal(w.begin() + zero, w.end(), p.begin()));
  }
}

// Silence is added only when nothing is left queued: after 19 ms only 48 of 528 frames remain, and
// that is still enough to skip it.
TEST(AudioOut, SilenceOnlyAfterTheQueueRanDry) {
  Rig rig;
  const auto p = packet(480 * 4);
  rig.out->play(p);  // 480 silence + 480 frames queued
  rig.clock.advance(std::chrono::milliseconds(10));
  rig.out->play(p);  // 480 left: no silence
  rig.clock.advance(std::chrono::milliseconds(19));
  rig.out->play(p);  // 48 frames left: still playing, no silence
  rig.clock.advance(std::chrono::milliseconds(50));
  rig.out->play(p);  // ran dry: silence again
  const auto writes = rig.device->writes();
  ASSERT_EQ(writes.size(), 4u);
  EXPECT_EQ(writes[0].size(), 960u * 4);
  EXPECT_EQ(writes[1].size(), 480u * 4);
  EXPECT_EQ(writes[2].size(), 480u * 4);
  EXPECT_EQ(writes[3].size(), 960u * 4);
}

// The sender adds 504 frames every 10 ms while the device plays 480, a surplus of 24 frames per
// pass. Over 500 passes that is about 12000 frames, roughly 24 dropped packets, well inside the
// bounds checked at the end.
TEST(AudioOut, SteadyFlowKeepsLatencyBounded) {
  // A sender 5 % faster than the device: the queue never holds much more than 60 ms.
  Rig rig;
  const auto p = packet(504 * 4);
  std::size_t dropped = 0;
  for (int i = 0; i < 500; ++i) {
    const auto before = rig.device->writes().size();
    rig.out->play(p);
    // A pass counts as dropped when play added no write.
    dropped += rig.device->writes().size() == before;
    auto q = rig.device->queued_frames();
    ASSERT_TRUE(q.ok());
    // A packet is still accepted with 2880 frames queued, so the queue can hold at most 2880 + 504
    // frames just after one.
    EXPECT_LE(*q, 2880u + 504u);
    rig.clock.advance(std::chrono::milliseconds(10));
  }
  EXPECT_GT(dropped, 0u);
  EXPECT_LT(dropped, 50u);
}

TEST(AudioOut, DeviceFailuresDropThePacket) {
  Rig rig;
  // A failed query of the queue drops the packet before anything is written.
  rig.device->fail_queries(true);
  rig.out->play(packet(480 * 4));
  rig.device->fail_queries(false);
  rig.device->fail_writes(true);
  rig.out->play(packet(480 * 4));
  rig.device->fail_writes(false);
  // Neither failing call left a recorded write.
  EXPECT_TRUE(rig.device->writes().empty());
  // After the failures the output still works, so one failure does not disable it.
  rig.out->play(packet(480 * 4));
  EXPECT_EQ(rig.device->writes().size(), 1u);
}

}  // namespace
}  // namespace nyro::sound
