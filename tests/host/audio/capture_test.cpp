// The sound thread's loop over a simulated capture device.
#include "host/audio/capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "proto/messages.h"
#include "sound/fake_capture.h"

namespace nyro::host::audio {
namespace {

// One received AudioChunk decoded back into its header fields and 16-bit values, so tests can
// compare whole chunks.
struct Chunk {
  std::uint32_t sequence, rate;
  std::uint8_t channels;
  std::vector<std::int16_t> values;
};

// Runs the loop until everything queued was taken, collecting what it sends.
Status drain(sound::CaptureStream& stream, std::vector<Chunk>& chunks) {
  std::atomic<bool> stop{false};
  // The last callback raises stop, so the loop ends at its next check of the flag; the loop's
  // Status is returned as is.
  return capture_loop(
      stream, stop,
      [&](std::span<const std::uint8_t> payload) {
        // The bound of 969 fits 480 16-bit values (960 bytes) plus 9 bytes more.
        EXPECT_LE(payload.size(), 969u);
        auto c = proto::AudioChunk::parse(payload);
        // A payload that fails to parse leaves this callback without recording a chunk.
        ASSERT_TRUE(c.has_value());
        Chunk out{c->sequence, c->rate, c->channels, {}};
        for (std::size_t i = 0; i < c->sample_count(); ++i) out.values.push_back(c->sample(i));
        chunks.push_back(std::move(out));
      },
      [&] { stop = true; });
}

std::vector<std::uint8_t> float_frames(std::size_t frames, float left, float right) {
  // 8 bytes per frame: two 4-byte floats, left then right, copied in host byte order.
  std::vector<std::uint8_t> out(frames * 8);
  for (std::size_t i = 0; i < frames; ++i) {
    std::memcpy(&out[8 * i], &left, 4);
    std::memcpy(&out[8 * i + 4], &right, 4);
  }
  return out;
}

TEST(AudioCapture, FloatStereoIsSentInChunksOf480ValuesNumberedFromOne) {
  sound::FakeCapture cap({48000, 2, 8, 32, sound::SampleKind::Float});
  // 480 stereo frames are 960 values, which makes two full chunks of 480.
  cap.push(float_frames(480, 0.5f, -1.5f));  // 10 ms: two chunks
  cap.push(float_frames(500, 1.5f, 0.0f));   // 1000 values: 480, 480, 40
  std::vector<Chunk> chunks;
  ASSERT_TRUE(drain(cap, chunks).ok());
  ASSERT_EQ(chunks.size(), 5u);
  const std::size_t sizes[] = {480, 480, 480, 480, 40};
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    // Numbering runs on across packet boundaries: chunk 3 is the first from the second packet and
    // has sequence 3.
    EXPECT_EQ(chunks[i].sequence, i + 1);
    EXPECT_EQ(chunks[i].rate, 48000u);
    EXPECT_EQ(chunks[i].channels, 2);
    EXPECT_EQ(chunks[i].values.size(), sizes[i]);
  }
  // 0.5 times 32767 is 16383.5, which comes out as 16383; -1.5 is beyond -1 and is clamped to
  // -32767.
  EXPECT_EQ(chunks[0].values[0], 16383);
  EXPECT_EQ(chunks[0].values[1], -32767);
  // Chunk 2 starts the second packet, whose left value 1.5 is clamped to 32767.
  EXPECT_EQ(chunks[2].values[0], 32767);
  EXPECT_EQ(chunks[2].values[1], 0);
  EXPECT_EQ(cap.outstanding(), 0);
}

TEST(AudioCapture, DeviceFormatsAreConvertedAsTheyAre) {
  struct Case {
    const char* what;
    sound::CaptureFormat format;
    std::vector<std::uint8_t> bytes;
    std::vector<std::int16_t> want;
  };
  // Each case is one packet. In mono, every value goes to both channels: 0x0010 gives 16, 16 and
  // 0xFFF0 gives -16, -16. 32-bit integers keep their top 16 bits, so 0x40000000 gives 0x4000.
  // 24-bit samples come out as zeros, one per value.
  const Case cases[] = {
      {"44.1 kHz 16-bit mono is doubled",
       {44100, 1, 2, 16, sound::SampleKind::Integer},
       {0x10, 0x00, 0xF0, 0xFF},
       {16, 16, -16, -16}},
      {"32-bit integers as integers",
       {48000, 2, 8, 32, sound::SampleKind::Integer},
       {0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0xC0},
       {0x4000, -0x4000}},
      {"24-bit gives silence",
       {48000, 2, 6, 24, sound::SampleKind::Integer},
       {1, 2, 3, 4, 5, 6},
       {0, 0}},
  };
  for (const Case& c : cases) {
    sound::FakeCapture cap(c.format);
    cap.push(c.bytes);
    std::vector<Chunk> chunks;
    ASSERT_TRUE(drain(cap, chunks).ok()) << c.what;
    ASSERT_EQ(chunks.size(), 1u) << c.what;
    // The chunk carries the device's own rate, so 44100 stays 44100.
    EXPECT_EQ(chunks[0].rate, c.format.rate) << c.what;
    EXPECT_EQ(chunks[0].values, c.want) << c.what;
  }
}

TEST(AudioCapture, SilentPacketsBecomeZerosOfTheSameLength) {
  sound::FakeCapture cap({48000, 2, 8, 32, sound::SampleKind::Float});
  // 300 stereo frames are 600 values: one chunk of 480 and one of 120.
  cap.push_silence(300);
  std::vector<Chunk> chunks;
  ASSERT_TRUE(drain(cap, chunks).ok());
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].values, std::vector<std::int16_t>(480, 0));
  EXPECT_EQ(chunks[1].values, std::vector<std::int16_t>(120, 0));
}

// A device that says it delivered more frames than its bytes hold.
class Overstating final : public sound::CaptureStream {
 public:
  // 4-byte frames of 16-bit stereo: the 8 bytes of bytes_ hold only two frames.
  sound::CaptureFormat format() const override {
    return {48000, 2, 4, 16, sound::SampleKind::Integer};
  }
  Result<std::optional<sound::CapturePacket>> next() override {
    // After its single packet the device reports nothing queued with an empty optional.
    if (given_) return std::optional<sound::CapturePacket>{};
    given_ = true;
    // Claims 1000 frames over 8 bytes; the expected result shows the loop stops at the bytes and
    // gets four values.
    return std::optional<sound::CapturePacket>(sound::CapturePacket{bytes_, 1000, false});
  }
  Status release() override { return {}; }

 private:
  std::vector<std::uint8_t> bytes_ = {1, 0, 2, 0, 3, 0, 4, 0};
  bool given_ = false;
};

TEST(AudioCapture, AFrameCountBeyondTheBytesReadsNoFurther) {
  Overstating cap;
  std::vector<Chunk> chunks;
  ASSERT_TRUE(drain(cap, chunks).ok());
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].values, (std::vector<std::int16_t>{1, 2, 3, 4}));
}

TEST(AudioCapture, ADeviceFailureEndsTheLoopWithItsError) {
  sound::FakeCapture cap({48000, 2, 8, 32, sound::SampleKind::Float});
  cap.push(float_frames(10, 0, 0));
  // The failure follows a queued packet, and the loop returns the device's own error instead of
  // ok.
  cap.fail_next();
  std::vector<Chunk> chunks;
  auto result = drain(cap, chunks);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "device unplugged");
}

}  // namespace
}  // namespace nyro::host::audio

#include <algorithm>
#include <cstdlib>

#include "host/stream/fanout.h"
#include "host/stream/shared.h"

namespace nyro::host::audio {
namespace {

TEST(AudioCapture, WithoutASoundServerTheThreadSaysWhyOnceAndEnds) {
  // PULSE_SERVER is saved here and restored afterwards, so the change does not carry into later
  // tests in this process.
  const char* old = std::getenv("PULSE_SERVER");
  const std::string saved = old != nullptr ? old : "";
  // Points the client at a socket path that does not exist, so every connection attempt fails.
  setenv("PULSE_SERVER", "unix:/nonexistent/nyro-no-sound-server", 1);
  auto fanout = std::make_shared<stream::Fanout>();
  auto shared = std::make_shared<stream::Shared>(stream::Target{});
  ::testing::internal::CaptureStderr();
  // Runs on this thread and has to return on its own once no server can be reached.
  sound_thread(fanout, shared);
  const std::string printed = ::testing::internal::GetCapturedStderr();
  if (old != nullptr) {
    setenv("PULSE_SERVER", saved.c_str(), 1);
  } else {
    unsetenv("PULSE_SERVER");
  }
  // rfind at position 0 checks the prefix, and the newline count checks that exactly one line was
  // printed.
  EXPECT_EQ(printed.rfind("[audio] stopped: no sound server reachable", 0), 0u) << printed;
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
}

}  // namespace
}  // namespace nyro::host::audio
