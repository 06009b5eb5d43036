// The microphone loop: 10 ms packets, their layout, the test tone and failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "sound/fake_capture.h"
#include "sound/mic.h"
#include "tone.h"

namespace nyro::sound {
namespace {

// Fields of one sent packet: a little-endian sequence number in bytes 0 to 3, the rate in bytes 4
// to 7, the channel count in byte 8, then 16-bit little-endian samples.
struct Packet {
  std::uint32_t sequence, rate;
  std::uint8_t channels;
  std::vector<std::int16_t> samples;
  std::size_t bytes;
};

Packet parse(std::span<const std::uint8_t> p) {
  Packet out{};
  out.bytes = p.size();
  // A packet shorter than the 9-byte header leaves every field but bytes at zero.
  if (p.size() < 9) return out;
  auto u32 = [&](std::size_t at) {
    // The top byte is widened to 32 bits before the shift, so a value of 0x80 or more does not
    // shift into the sign bit of an int.
    return static_cast<std::uint32_t>(p[at] | (p[at + 1] << 8) | (p[at + 2] << 16) |
                                      (static_cast<std::uint32_t>(p[at + 3]) << 24));
  };
  out.sequence = u32(0);
  out.rate = u32(4);
  out.channels = p[8];
  // An odd trailing byte is left out.
  for (std::size_t i = 9; i + 1 < p.size(); i += 2) {
    out.samples.push_back(static_cast<std::int16_t>(p[i] | (p[i + 1] << 8)));
  }
  return out;
}

// 16-bit stereo frames whose left sample counts up from first and right is its negation.
std::vector<std::uint8_t> counting(int first, int frames) {
  std::vector<std::uint8_t> out;
  for (int i = 0; i < frames; ++i) {
    // Frame 3 gives 3 and -3, which are the bytes 03 00 FD FF.
    for (int v : {first + i, -(first + i)}) {
      const auto u = static_cast<std::uint16_t>(v);
      out.push_back(static_cast<std::uint8_t>(u));
      out.push_back(static_cast<std::uint8_t>(u >> 8));
    }
  }
  return out;
}

// 48 kHz, two channels, 4-byte frames, 16-bit integer samples.
const CaptureFormat kStereo16{48000, 2, 4, 16, SampleKind::Integer};

// Runs the loop; before each pause, step(pass) may queue more data or return false to stop.
template <class Step>
std::pair<Status, std::vector<Packet>> run(FakeCapture& cap, bool tone, Step step) {
  std::atomic<bool> stop{false};
  std::vector<Packet> sent;
  int pass = 0;
  Status s = mic_loop(
      cap, stop, [&](std::span<const std::uint8_t> p) { sent.push_back(parse(p)); }, tone,
      [&] {
        // pass starts at 1; once stop is set, the loop ends after this pause.
        if (!step(++pass)) stop = true;
      });
  return {s, sent};
}

// 300 frames at the start, then 300 + 400 + 100 more on the first pass, make 1100 frames. The
// first packet takes 480 of them across both passes, the second ends at frame 960, and 140 frames
// never fill a packet.
TEST(Mic, PacketsCarryTenMillisecondsInOrder) {
  FakeCapture cap(kStereo16);
  cap.push(counting(0, 300));
  auto [status, sent] = run(cap, false, [&](int pass) {
    if (pass == 1) {
      cap.push(counting(300, 300));  // the first packet needs data from two passes
      cap.push_silence(400);
      cap.push(counting(1000, 100));
      return true;
    }
    return pass < 3;
  });
  ASSERT_TRUE(status.ok()) << status.error();
  ASSERT_EQ(sent.size(), 2u);  // 1100 frames: two whole packets, 140 frames left over
  for (std::size_t n = 0; n < sent.size(); ++n) {
    EXPECT_EQ(sent[n].sequence, n + 1);
    EXPECT_EQ(sent[n].rate, 48000u);
    EXPECT_EQ(sent[n].channels, 2);
    EXPECT_EQ(sent[n].bytes, 9u + 480 * 4);
  }
  std::vector<std::int16_t> all = sent[0].samples;
  all.insert(all.end(), sent[1].samples.begin(), sent[1].samples.end());
  for (int f = 0; f < 960; ++f) {
    // Frames 0 to 599 count up, 600 to 999 are the pushed silence, and from 1000 on the count
    // picks up again at the frame number.
    const int want = f < 600 ? f : (f < 1000 ? 0 : f);
    ASSERT_EQ(all[2 * f], want) << "frame " << f;
    ASSERT_EQ(all[2 * f + 1], -want) << "frame " << f;
  }
  EXPECT_EQ(cap.outstanding(), 0);
}

// Step returns false at once, so only the data pushed up front is read: exactly one packet of rate
// / 100 frames. Sent frames are 4 bytes, two 16-bit channels, even though the capture here is mono
// float.
TEST(Mic, PacketSizeFollowsTheRate) {
  for (std::uint32_t rate : {44100u, 16000u, 8000u}) {
    SCOPED_TRACE(rate);
    FakeCapture cap(CaptureFormat{rate, 1, 4, 32, SampleKind::Float});
    cap.push(std::vector<std::uint8_t>(rate / 100 * 4, 0));
    auto [status, sent] = run(cap, false, [](int) { return false; });
    ASSERT_TRUE(status.ok());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes, 9u + rate / 100 * 4);  // 44100: 441 frames, 1773 bytes
    EXPECT_EQ(sent[0].rate, rate);
  }
}

TEST(Mic, ToneIs440HertzAtAmplitude8000) {
  FakeCapture cap(kStereo16);
  std::vector<std::int16_t> left;
  auto [status, sent] = run(cap, true, [&](int pass) {
    cap.push(counting(0, 480));  // whatever the microphone hears is replaced
    return pass < 100;
  });
  ASSERT_TRUE(status.ok());
  // 100 passes give at least 99 full packets.
  ASSERT_GE(sent.size(), 99u);
  std::vector<std::int16_t> all;
  for (const Packet& p : sent) all.insert(all.end(), p.samples.begin(), p.samples.end());
  // The first samples of the tone: sin(k * 440 * pi / 48000) * 8000 for k = 1, 2, 3, truncated.
  EXPECT_EQ(all[0], 230);
  EXPECT_EQ(all[1], 460);
  EXPECT_EQ(all[2], 690);
  const auto l = test::left_channel(all);
  // tone_frequency takes the median period between upward zero crossings.
  EXPECT_NEAR(test::tone_frequency(l, 48000), 440.0, 1.0);
  const auto [lo, hi] = std::minmax_element(l.begin(), l.end());
  // The peak lies within 10 of 8000 and never goes above it.
  EXPECT_LE(*hi, 8000);
  EXPECT_GE(*hi, 7990);
  EXPECT_GE(*lo, -8000);
  EXPECT_LE(*lo, -7990);
}

TEST(Mic, DeviceFailureEndsTheLoopWithNothingMoreSent) {
  FakeCapture cap(kStereo16);
  cap.push(counting(0, 480));
  // Each pass adds a packet of data; the failure set on pass 2 comes after two packets have gone
  // out.
  auto [status, sent] = run(cap, false, [&](int pass) {
    cap.push(counting(0, 480));
    if (pass == 2) cap.fail_next();
    return pass < 10;
  });
  ASSERT_FALSE(status.ok());
  // The device's own error text is what the loop returns.
  EXPECT_EQ(status.error(), "device unplugged");
  EXPECT_EQ(sent.size(), 2u);
}

// With stop already set, the loop returns success without sending a packet or calling the pause
// callback.
TEST(Mic, StopBeforeStartSendsNothing) {
  FakeCapture cap(kStereo16);
  cap.push(counting(0, 4800));
  std::atomic<bool> stop{true};
  int sent = 0;
  int pauses = 0;
  auto s = mic_loop(
      cap, stop, [&](std::span<const std::uint8_t>) { ++sent; }, false, [&] { ++pauses; });
  EXPECT_TRUE(s.ok());
  EXPECT_EQ(sent, 0);
  EXPECT_EQ(pauses, 0);
}

}  // namespace
}  // namespace nyro::sound
