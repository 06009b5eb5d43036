// The host's sound capture against a real sound server: a tone played into the default output
// comes out as AudioChunk messages at that output's rate.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "host/audio/capture.h"
#include "proto/messages.h"
#include "sound/audio_out.h"
#include "sound/tone.h"

namespace nyro::host::audio {
namespace {

// 10 ms of a sine at freq Hz, amplitude 12000, 16-bit stereo.
std::vector<std::uint8_t> sine_packet(std::uint32_t rate, double freq, std::uint64_t& phase) {
  std::vector<std::uint8_t> p;
  for (std::uint32_t i = 0; i < rate / 100; ++i, ++phase) {
    const auto v = static_cast<std::uint16_t>(static_cast<std::int16_t>(
        std::lround(12000 * std::sin(2 * M_PI * freq * static_cast<double>(phase) / rate))));
    for (int ch = 0; ch < 2; ++ch) {
      p.push_back(static_cast<std::uint8_t>(v));
      p.push_back(static_cast<std::uint8_t>(v >> 8));
    }
  }
  return p;
}

struct Heard {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::int16_t> samples;
  std::vector<std::size_t> sizes;
  std::uint32_t rate = 0, last_sequence = 0;
  bool in_order = true;

  void take(std::span<const std::uint8_t> payload) {
    auto c = proto::AudioChunk::parse(payload);
    std::lock_guard lock(mu);
    if (!c) {
      in_order = false;
      return;
    }
    in_order = in_order && c->sequence == last_sequence + 1 && c->channels == 2;
    last_sequence = c->sequence;
    rate = c->rate;
    sizes.push_back(c->sample_count());
    for (std::size_t i = 0; i < c->sample_count(); ++i) samples.push_back(c->sample(i));
    cv.notify_all();
  }
};

class AudioPulse : public ::testing::TestWithParam<std::pair<const char*, std::uint32_t>> {};

TEST_P(AudioPulse, ToneInTheDefaultOutputArrivesAsChunks) {
  const auto [sink, param_rate] = GetParam();
  const auto rate = param_rate;
  ASSERT_EQ(std::system(("pactl set-default-sink " + std::string(sink)).c_str()), 0);

  auto stream = open_loopback();
  ASSERT_TRUE(stream.ok()) << stream.error();
  EXPECT_EQ((*stream)->format().rate, rate);
  Heard heard;
  std::atomic<bool> stop{false};
  Status result;
  std::thread capture([&] {
    result = capture_loop(
        **stream, stop, [&](std::span<const std::uint8_t> p) { heard.take(p); },
        [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); });
  });
  // An idle null output starts its monitor only after its current block: wait for sound.
  {
    std::unique_lock lock(heard.mu);
    ASSERT_TRUE(
        heard.cv.wait_for(lock, std::chrono::seconds(30), [&] { return !heard.sizes.empty(); }));
  }

  auto out = sound::AudioOut::open(48000);
  ASSERT_TRUE(out.ok()) << out.error();
  // The tone plays in real time until a second of it has come back, 30 s at most.
  const std::size_t second = 2 * std::size_t{rate};  // stereo values
  std::size_t tone_from = 0;
  {
    std::lock_guard lock(heard.mu);
    tone_from = heard.samples.size();
  }
  sound::test::ToneOnset onset(tone_from);
  const auto heard_a_second = [&] {
    std::lock_guard lock(heard.mu);
    return onset.heard(heard.samples, second);
  };
  std::uint64_t phase = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 3000 && !heard_a_second(); ++i) {
    out->play(sine_packet(48000, 1000.0, phase));
    std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * (i + 1)));
  }
  stop = true;
  capture.join();
  ASSERT_TRUE(result.ok()) << result.error();

  std::lock_guard lock(heard.mu);
  EXPECT_TRUE(heard.in_order) << "numbered 1, 2, 3, ... without a gap";
  EXPECT_EQ(heard.rate, rate);
  std::size_t full = 0;
  for (std::size_t n : heard.sizes) {
    EXPECT_LE(n, 480u);
    full += n == 480;
  }
  // Fragments of 5 ms: 480 values at 48 kHz; less at lower rates, where nothing waits to fill
  // a chunk.
  if (rate == 48000) {
    EXPECT_GT(full, heard.sizes.size() / 2) << "most chunks carry 480 values";
  }
  ASSERT_TRUE(onset.heard(heard.samples, second)) << "a second of the tone did not come back";
  // From where the tone starts in what was captured.
  auto left = sound::test::left_channel(std::vector<std::int16_t>(
      heard.samples.begin() + static_cast<std::ptrdiff_t>(*onset.find(heard.samples)),
      heard.samples.end()));
  // The steady middle of the tone.
  std::vector<std::int16_t> middle(left.begin() + rate / 4, left.begin() + rate);
  int peak = 0;
  for (auto v : middle) peak = std::max(peak, std::abs(int(v)));
  EXPECT_GT(peak, 9000);
  EXPECT_NEAR(sound::test::tone_frequency(middle, rate), 1000.0, 3.0);
}

INSTANTIATE_TEST_SUITE_P(Outputs, AudioPulse,
                         ::testing::Values(std::pair{"nyro_test", 48000u},
                                           std::pair{"nyro_second", 44100u}));

}  // namespace
}  // namespace nyro::host::audio
