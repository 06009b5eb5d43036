// Prints the time from a tone's onset, as it is handed to the default output (through pacat
// with a 5 ms latency), to the moment
// the host's sound capture has made the AudioChunk that carries it (median and 99th
// percentile), and beside it the same for parec (PulseAudio's own recorder) reading the same
// monitor with a 5 ms latency. Both listen at once to the same tones.
//
// usage: tests/sound/pulse/with_pulse.sh bench_audio [tones, default 40]
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "host/audio/capture.h"
#include "proto/messages.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint32_t kRate = 48000;
constexpr int kLoud = 4000;

// Onset times seen by one listener: armed before a tone starts, it notes the first loud sample.
class Listener {
 public:
  // Tone `index` starts now.
  void arm(std::size_t index) {
    std::lock_guard lock(mu_);
    armed_ = true;
    index_ = index;
  }
  void hear(std::int16_t left) {
    if (std::abs(int(left)) < kLoud) return;
    std::lock_guard lock(mu_);
    if (!armed_) return;
    armed_ = false;
    if (seen_.size() <= index_) seen_.resize(index_ + 1);
    seen_[index_] = Clock::now();
  }
  // By tone; a tone never heard stays at the epoch.
  std::vector<Clock::time_point> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  std::mutex mu_;
  bool armed_ = false;
  std::size_t index_ = 0;
  std::vector<Clock::time_point> seen_;
};

void figures(const char* name, const std::vector<Clock::time_point>& onsets,
             const std::vector<Clock::time_point>& seen) {
  std::vector<double> ms;
  for (std::size_t i = 0; i < std::min(onsets.size(), seen.size()); ++i) {
    if (seen[i] == Clock::time_point{}) continue;
    ms.push_back(std::chrono::duration<double, std::milli>(seen[i] - onsets[i]).count());
  }
  if (ms.empty()) {
    std::printf("%-38s | %6d |\n", name, 0);
    return;
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%-38s | %6zu | %11.1f | %11.1f\n", name, ms.size(), ms[ms.size() / 2],
              ms[std::min(ms.size() - 1, ms.size() * 99 / 100)]);
}

}  // namespace

int main(int argc, char** argv) {
  const int tones = argc > 1 ? std::max(5, std::atoi(argv[1])) : 40;
  signal(SIGPIPE, SIG_IGN);

  // Ours: the host's sound thread minus the network.
  auto stream = nyro::host::audio::open_loopback();
  if (!stream) {
    std::fprintf(stderr, "%s\n", stream.error().c_str());
    return 1;
  }
  Listener ours, peer;
  std::atomic<bool> stop{false};
  std::thread capture([&] {
    auto s = nyro::host::audio::capture_loop(
        **stream, stop,
        [&](std::span<const std::uint8_t> payload) {
          auto c = nyro::proto::AudioChunk::parse(payload);
          if (!c) return;
          for (std::size_t i = 0; i < c->sample_count(); i += 2) ours.hear(c->sample(i));
        },
        [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); });
    if (!s) std::fprintf(stderr, "capture: %s\n", s.error().c_str());
  });

  // The peer: parec on the same monitor.
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return 1;
  const pid_t parec = fork();
  if (parec == 0) {
    dup2(out[1], 1);
    execlp("parec", "parec", "--device=@DEFAULT_MONITOR@", "--latency-msec=5", "--raw",
           "--format=s16le", "--rate=48000", "--channels=2", nullptr);
    _exit(127);
  }
  close(out[1]);
  std::thread reader([&] {
    std::vector<std::uint8_t> buf(4096);
    std::size_t have = 0;
    for (;;) {
      const ssize_t n = read(out[0], buf.data() + have, buf.size() - have);
      if (n <= 0) break;
      have += static_cast<std::size_t>(n);
      std::size_t at = 0;
      for (; at + 4 <= have; at += 4) {
        peer.hear(static_cast<std::int16_t>(buf[at] | (buf[at + 1] << 8)));
      }
      std::copy(buf.begin() + static_cast<std::ptrdiff_t>(at),
                buf.begin() + static_cast<std::ptrdiff_t>(have), buf.begin());
      have -= at;
    }
  });

  // The tones go in through pacat with a 5 ms latency, so that they reach the output at once.
  int in[2];
  if (pipe2(in, O_CLOEXEC) != 0) return 1;
  const pid_t pacat = fork();
  if (pacat == 0) {
    dup2(in[0], 0);
    execlp("pacat", "pacat", "--playback", "--latency-msec=5", "--raw", "--format=s16le",
           "--rate=48000", "--channels=2", nullptr);
    _exit(127);
  }
  close(in[0]);
  struct Output {
    int fd;
    void play(const std::vector<std::uint8_t>& p) { (void)!write(fd, p.data(), p.size()); }
  };
  auto output = std::make_unique<Output>(Output{in[1]});
  // 10 ms packets in real time: two seconds of silence to settle, then tones of 200 ms, each
  // followed by 300 ms of silence.
  std::vector<std::uint8_t> silence(kRate / 100 * 4, 0), tone(kRate / 100 * 4);
  std::vector<Clock::time_point> onsets;
  std::uint64_t phase = 0;
  const auto start = Clock::now();
  int packet = 0;
  auto play = [&](const std::vector<std::uint8_t>& p) {
    output->play(p);
    std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * ++packet));
  };
  for (int i = 0; i < 200; ++i) play(silence);
  // The first tone only warms the path up (pacat's own start-up buffering): not measured.
  for (int t = -1; t < tones; ++t) {
    if (t >= 0) {
      ours.arm(onsets.size());
      peer.arm(onsets.size());
    }
    phase = 0;
    for (int i = 0; i < 20; ++i) {
      for (std::size_t f = 0; f < kRate / 100; ++f, ++phase) {
        const auto v = static_cast<std::uint16_t>(static_cast<std::int16_t>(
            std::lround(12000 * std::sin(2 * M_PI * 1000.0 * static_cast<double>(phase) / kRate))));
        for (int ch = 0; ch < 2; ++ch) {
          tone[4 * f + 2 * ch] = static_cast<std::uint8_t>(v);
          tone[4 * f + 2 * ch + 1] = static_cast<std::uint8_t>(v >> 8);
        }
      }
      if (i == 0 && t >= 0) onsets.push_back(Clock::now());
      play(tone);
    }
    for (int i = 0; i < 30; ++i) play(silence);
  }

  close(in[1]);
  waitpid(pacat, nullptr, 0);
  stop = true;
  capture.join();
  kill(parec, SIGTERM);
  waitpid(parec, nullptr, 0);
  close(out[0]);
  reader.join();

  std::printf("tone onset handed to the default output to the first loud sample recorded\n");
  std::printf("%-38s | %6s | %11s | %11s\n", "", "tones", "median (ms)", "p99 (ms)");
  figures("nyro host sound capture (AudioChunk)", onsets, ours.seen());
  figures("parec --latency-msec=5", onsets, peer.seen());
  return 0;
}
