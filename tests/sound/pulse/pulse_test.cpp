// Output and microphone against a real sound server: a tone played into a null output comes
// back through the microphone path from that output's monitor.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "proto/line_sink.h"
#include "settings/settings.h"
#include "sound/audio_out.h"
#include "sound/endpoint.h"
#include "sound/mic.h"
#include "sound/pulse_output.h"
#include "sound/tone.h"
#include "support/process.h"

namespace nyro::sound {
namespace {

// Lines go to standard output, where the tests that check them capture it.
proto::StdoutSink stdout_lines;

TEST(Pulse, OutputsAreFoundByTheirDescriptions) {
  auto first = find_output("NYRO test OUTPUT");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->id, "nyro_test");
  EXPECT_EQ(first->name, "Nyro Test Output");
  EXPECT_EQ(name_of(*first), "Nyro Test Output");
  auto second = find_output("second");
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->id, "nyro_second");
  EXPECT_FALSE(find_output("no such device").has_value());
  EXPECT_EQ(name_of(Endpoint{"gone", "Gone"}), "");
}

// The players' sink that the settings name by default is found when made the host's way (with a
// description of the same name) and also when made bare, which PulseAudio describes as "Null
// Output".
TEST(Pulse, ThePlayersSinkOfTheDefaultSettingsIsFound) {
  const std::string sink(settings::kPlayersSink);
  std::string wanted;
  for (const auto& d : settings::defaults())
    if (d.key == "mic_device") wanted = d.value;
  ASSERT_EQ(wanted, sink);
  EXPECT_FALSE(find_output(wanted).has_value());
  for (const std::string& described :
       {"sink_properties=device.description=" + sink, std::string()}) {
    SCOPED_TRACE(described);
    std::vector<std::string> load = {"pactl", "load-module", "module-null-sink",
                                     "sink_name=" + sink};
    if (!described.empty()) load.push_back(described);
    const auto loaded = nyro::test::run_process(load);
    ASSERT_EQ(loaded.exit_code, 0) << loaded.err;
    auto found = find_output(wanted);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->id, sink);
    EXPECT_EQ(found->name, described.empty() ? "Null Output" : sink);
    const std::string module = loaded.out.substr(0, loaded.out.find('\n'));
    ASSERT_EQ(nyro::test::run_process({"pactl", "unload-module", module}).exit_code, 0);
  }
}

// 10 ms packets of a sine at freq Hz, amplitude 12000, both channels alike.
std::vector<std::uint8_t> sine_packet(std::uint32_t rate, double freq, std::uint64_t& phase) {
  std::vector<std::uint8_t> p;
  for (std::uint32_t i = 0; i < rate / 100; ++i, ++phase) {
    const auto v = static_cast<std::int16_t>(
        std::lround(12000 * std::sin(2 * M_PI * freq * static_cast<double>(phase) / rate)));
    for (int ch = 0; ch < 2; ++ch) {
      p.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(v)));
      p.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8));
    }
  }
  return p;
}

TEST(Pulse, ToneThroughTheOutputComesBackThroughTheMicrophone) {
  auto device = find_output("nyro test output");
  ASSERT_TRUE(device.has_value());

  std::mutex mu;
  std::condition_variable first_packet;
  std::vector<std::int16_t> heard;
  std::uint32_t mic_rate = 0, packets = 0, last_sequence = 0;
  bool in_order = true;
  std::atomic<bool> stop{false};
  Status mic_result;
  ::testing::internal::CaptureStdout();
  std::thread mic([&] {
    mic_result = record_mic(
        stop,
        [&](std::span<const std::uint8_t> p) {
          std::lock_guard lock(mu);
          const std::uint32_t seq = p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24);
          in_order = in_order && seq == last_sequence + 1;
          last_sequence = seq;
          mic_rate = p[4] | (p[5] << 8) | (p[6] << 16) | (std::uint32_t{p[7]} << 24);
          ++packets;
          first_packet.notify_all();
          for (std::size_t i = 9; i + 1 < p.size(); i += 2) {
            heard.push_back(static_cast<std::int16_t>(p[i] | (p[i + 1] << 8)));
          }
        },
        stdout_lines);
  });

  // An idle null output starts its monitor only after its current long block: wait for the
  // microphone to deliver before playing.
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(first_packet.wait_for(lock, std::chrono::seconds(30), [&] { return packets > 0; }))
        << "the microphone delivered nothing";
  }

  // Played at a rate other than the device's: the server converts.
  constexpr std::uint32_t kRate = 44100;
  auto out = AudioOut::open(kRate, device);
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_GE(out->buffer_frames(), kRate / 20);  // about 100 ms granted
  {
    // What was heard counts from here: opening may take long on a busy machine.
    std::lock_guard lock(mu);
    packets = 0;
    heard.clear();
  }
  // The tone plays in real time for 1.5 s, and on until a second of it has come back (30 s at
  // most).
  test::ToneOnset onset(0);
  const auto heard_a_second = [&] {
    std::lock_guard lock(mu);
    return onset.heard(heard, 2 * 48000);
  };
  std::uint64_t phase = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 3000 && (i < 150 || !heard_a_second()); ++i) {
    out->play(sine_packet(kRate, 1000.0, phase));
    std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * (i + 1)));
  }
  {
    // The microphone keeps up with real time: 1.7 s after the tone began, about 170 packets are
    // there. A microphone thread left waiting by a busy machine catches up from the server's
    // queue.
    std::unique_lock lock(mu);
    first_packet.wait_for(lock, std::chrono::seconds(30), [&] { return packets >= 170; });
  }
  stop = true;
  mic.join();
  const std::string printed = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(mic_result.ok()) << mic_result.error();
  EXPECT_NE(printed.find("Microphone: Monitor of Nyro Test Output\n"), std::string::npos)
      << printed;
  EXPECT_NE(printed.find("@mic name=Monitor of Nyro Test Output\n"), std::string::npos) << printed;

  std::lock_guard lock(mu);
  EXPECT_EQ(mic_rate, 48000u);
  EXPECT_TRUE(in_order);
  EXPECT_GE(packets, 120u);
  ASSERT_TRUE(onset.heard(heard, 2 * 48000)) << "a second of the tone did not come back";
  // From where the tone starts in what was recorded, skipping its first 0.3 s: the steady middle.
  auto left = test::left_channel(heard);
  const auto tone = left.begin() + static_cast<std::ptrdiff_t>(*onset.find(heard) / 2);
  std::vector<std::int16_t> middle(tone + 14400, tone + 48000);
  int peak = 0;
  for (auto v : middle) peak = std::max(peak, std::abs(int(v)));
  EXPECT_GT(peak, 9000);
  EXPECT_NEAR(test::tone_frequency(middle, 48000), 1000.0, 2.0);
  // Gaps of silence after the queue ran dry are allowed (more of them on a busy machine); the
  // tone must fill most of the time.
  std::size_t quiet = 0;
  for (auto v : middle) quiet += std::abs(int(v)) < 200;
  EXPECT_LT(quiet, middle.size() / 2);
}

// Five-millisecond packets in real time, as the host sends them, keep the tone whole while
// recordings of the output come and go: the output queue must count what the server has already
// handed to the device, or it reads empty, every packet goes out behind 10 ms of silence and the
// stream falls behind the device for good.
TEST(Pulse, ATonePlayedInRealTimeStaysWhole) {
  constexpr std::uint32_t kRate = 48000;
  auto device = find_output("nyro test output");
  ASSERT_TRUE(device.has_value());
  auto out = AudioOut::open(kRate, device);
  ASSERT_TRUE(out.ok()) << out.error();
  std::atomic<bool> stop{false};
  std::thread player([&] {
    std::uint64_t phase = 0;
    auto next = std::chrono::steady_clock::now();
    while (!stop) {
      auto packet = sine_packet(kRate, 1000.0, phase);
      out->play(std::span(packet).first(packet.size() / 2));  // 5 ms
      phase -= kRate / 200;
      next += std::chrono::milliseconds(5);
      std::this_thread::sleep_until(next);
    }
  });
  auto record = [] {
    auto heard = nyro::test::run_process(
        {"/bin/sh", "-c",
         "timeout 2 parec -d nyro_test.monitor --raw --format=s16le --rate=48000 --channels=1"});
    std::vector<std::int16_t> samples(heard.out.size() / 2);
    std::memcpy(samples.data(), heard.out.data(), samples.size() * 2);
    return samples;
  };
  // Each recording after the first (which may begin before the tone): in its steady middle the
  // tone, silent for a quarter of the time at most (a busy machine may starve the player now and
  // then).
  std::vector<std::size_t> quiet;
  std::vector<double> pitch;
  for (int i = 0; i < 5; ++i) {
    const auto heard = record();
    if (i == 0) continue;
    if (heard.size() <= 48000u) {
      ADD_FAILURE() << "recording " << i << " holds only " << heard.size() << " samples";
      continue;
    }
    std::vector<std::int16_t> middle(heard.begin() + 24000, heard.begin() + 48000);
    quiet.push_back(0);
    for (auto v : middle) quiet.back() += std::abs(int(v)) < 200;
    pitch.push_back(test::tone_frequency(middle, kRate));
  }
  stop = true;
  player.join();
  for (std::size_t i = 0; i < quiet.size(); ++i) {
    EXPECT_LT(quiet[i], 6000u) << "recording " << i + 1 << " is silent too often";
    EXPECT_NEAR(pitch[i], 1000.0, 2.0) << "recording " << i + 1;
  }
}

TEST(Pulse, AServerThatStopsAnsweringDoesNotStallThePlayer) {
  const char* pid_text = std::getenv("NYRO_TEST_PULSE_PID");
  ASSERT_NE(pid_text, nullptr) << "run under with_pulse.sh";
  const pid_t server = static_cast<pid_t>(std::atoi(pid_text));
  auto stream = PulseOutput::open(48000, find_output("second"));
  ASSERT_TRUE(stream.ok()) << stream.error();
  PulseOutput* device = stream->get();
  AudioOut out(48000, std::move(*stream));
  std::uint64_t phase = 0;
  out.play(sine_packet(48000, 500.0, phase));

  ASSERT_EQ(kill(server, SIGSTOP), 0);
  struct Resume {
    pid_t pid;
    ~Resume() { kill(pid, SIGCONT); }
  } resume{server};
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 20; ++i) out.play(sine_packet(48000, 500.0, phase));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_FALSE(device->queued_frames().ok());

  // Once the server answers again, so does the output: it is not given up for good.
  ASSERT_EQ(kill(server, SIGCONT), 0);
  bool back = false;
  for (int i = 0; i < 300 && !back; ++i) {
    back = device->queued_frames().ok();
    if (!back) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(back) << "the output stayed silent after the server came back";
  std::vector<std::uint8_t> long_packet;
  for (int i = 0; i < 5; ++i) {
    const auto p = sine_packet(48000, 500.0, phase);
    long_packet.insert(long_packet.end(), p.begin(), p.end());
  }
  out.play(long_packet);  // 50 ms, well inside the room
  auto queued = device->queued_frames();
  ASSERT_TRUE(queued.ok()) << queued.error();
  EXPECT_GT(*queued, 0u);
}

}  // namespace
}  // namespace nyro::sound
