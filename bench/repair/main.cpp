// How many frames arrive whole with and without parity under random and burst loss, and how
// fast the player reassembles chunks. Prints its figures; run it by hand.
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "client/receive/frame_table.h"
#include "core/clock.h"
#include "proto/parity.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// One frame as sent: its datagrams in send order, with the first data_count of them being the data
// chunks that delivered() checks for loss without parity.
struct Frame {
  std::vector<Bytes> datagrams;  // data chunks, then parity chunks
  std::size_t data_count = 0;
};

Frame cut(std::uint32_t number, std::size_t chunks, bool keyframe, std::mt19937& rng) {
  // The payload is random bytes of chunks * 1200 - 300. For example, 35 chunks gives 40,700 bytes.
  Bytes data(chunks * 1200 - 300);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  Frame frame;
  Bytes buffer;
  nyro::proto::cut_frame(
      number, keyframe ? nyro::proto::ChunkFlags::Keyframe : 0, 0, data, true, buffer,
      [&](std::span<const std::uint8_t> p) { frame.datagrams.emplace_back(p.begin(), p.end()); });
  // The count is set from the argument rather than from what cut_frame produced, so the callers
  // rely on cut_frame yielding exactly `chunks` data datagrams first.
  frame.data_count = chunks;
  return frame;
}

// Loss patterns over one frame's datagrams: true = lost.
using Loss = std::function<std::vector<bool>(std::size_t n, std::mt19937& rng)>;

// Each datagram is lost on its own with probability `rate`, so at 2 % about 0.7 of 35 data chunks
// go missing per frame on average.
Loss independent(double rate) {
  return [rate](std::size_t n, std::mt19937& rng) {
    std::bernoulli_distribution lost(rate);
    std::vector<bool> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = lost(rng);
    return out;
  };
}

// Bursts of `length` consecutive datagrams, starting often enough that 2 % of all datagrams
// are lost on average.
Loss bursts(std::size_t length) {
  return [length](std::size_t n, std::mt19937& rng) {
    // Starting a burst with probability 0.02 / length means each start marks `length` datagrams.
    // For length 4 that is 0.005 * 4 = 0.02 per datagram, and slightly less in practice because
    // bursts that overlap or run past the end are cut short.
    std::bernoulli_distribution starts(0.02 / static_cast<double>(length));
    std::vector<bool> out(n);
    for (std::size_t i = 0; i < n; ++i) {
      if (!starts(rng)) continue;
      for (std::size_t k = 0; k < length && i + k < n; ++k) out[i + k] = true;
    }
    return out;
  };
}

struct Share {
  double without_parity;
  double with_parity;
};

// Returns the percentage of `frames` trials that arrive whole, first counting only data losses and
// then feeding the surviving datagrams to a fresh FrameTable. The fixed seed makes every run print
// the same rows.
Share delivered(std::size_t chunks, bool keyframe, const Loss& loss, int frames) {
  std::mt19937 rng(12345);
  // One frame's datagrams serve every trial: only the losses change.
  Frame frame = cut(5, chunks, keyframe, rng);
  Frame before = cut(4, 1, true, rng);
  int whole_plain = 0, whole_repaired = 0;
  for (int f = 0; f < frames; ++f) {
    auto lost = loss(frame.datagrams.size(), rng);
    bool any_data_lost = false;
    for (std::size_t i = 0; i < frame.data_count; ++i) any_data_lost |= lost[i];
    // Without parity, a frame counts as whole only if none of its first data_count datagrams was
    // lost. Lost parity datagrams do not matter here.
    whole_plain += !any_data_lost;

    nyro::SystemClock clock;
    // Each trial gets a new table, so no state from an earlier trial can complete or block this
    // one.
    nyro::client::FrameTable table(clock);
    // Frame 4 decoded first, so frame 5 is the next one whatever its kind.
    table.add(*nyro::proto::VideoChunk::parse(before.datagrams[0]));
    table.after_completion([](std::uint32_t, const nyro::client::Assembly&) { return true; });
    bool complete = false;
    for (std::size_t i = 0; i < frame.datagrams.size(); ++i) {
      if (lost[i]) continue;
      const Bytes& d = frame.datagrams[i];
      auto taken = nyro::client::is_parity_chunk(d) ? table.add(*nyro::proto::ParityChunk::parse(d))
                                                    : table.add(*nyro::proto::VideoChunk::parse(d));
      // The frame counts as repaired if any added chunk, data or parity, reports the frame
      // completed.
      complete |= taken == nyro::client::FrameTable::Taken::completed;
    }
    whole_repaired += complete;
  }
  return {100.0 * whole_plain / frames, 100.0 * whole_repaired / frames};
}

// Reassembly throughput: the number of chunks added per second of wall time across 400 prebuilt
// frames numbered 1 to 400. The timing includes parsing each datagram.
double chunks_per_second(std::size_t chunks, bool keyframe) {
  std::mt19937 rng(7);
  constexpr int kFrames = 400;
  std::vector<Frame> frames;
  for (int f = 0; f < kFrames; ++f)
    frames.push_back(cut(static_cast<std::uint32_t>(f + 1), chunks, keyframe, rng));
  // One data chunk lost per frame, so every frame needs one repair.
  nyro::SystemClock clock;
  nyro::client::FrameTable table(clock);
  std::size_t fed = 0;
  auto start = std::chrono::steady_clock::now();
  for (const auto& frame : frames) {
    // Starting at 1 drops each frame's first datagram, which is a data chunk, so completion has to
    // come from parity.
    for (std::size_t i = 1; i < frame.datagrams.size(); ++i) {
      const Bytes& d = frame.datagrams[i];
      auto taken = nyro::client::is_parity_chunk(d) ? table.add(*nyro::proto::ParityChunk::parse(d))
                                                    : table.add(*nyro::proto::VideoChunk::parse(d));
      ++fed;
      if (taken == nyro::client::FrameTable::Taken::completed) {
        table.after_completion([](std::uint32_t, const nyro::client::Assembly&) { return true; });
      }
    }
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return static_cast<double>(fed) / seconds;
}

}  // namespace

int main() {
  // With 4000 trials per row, one frame changes a row's percentage by 0.025.
  constexpr int kFrames = 4000;
  struct Pattern {
    const char* name;
    Loss loss;
  } patterns[] = {
      {"random 1 %", independent(0.01)},     {"random 2 %", independent(0.02)},
      {"random 5 %", independent(0.05)},     {"bursts of 2 (2 % lost)", bursts(2)},
      {"bursts of 4 (2 % lost)", bursts(4)}, {"bursts of 8 (2 % lost)", bursts(8)},
  };
  std::printf("Frames delivered complete, %d frames per row\n", kFrames);
  std::printf("%-8s %-9s %-24s %16s %14s\n", "chunks", "frame", "loss", "without parity",
              "with parity");
  // This prints 2 sizes × 2 frame kinds × 6 patterns = 24 rows.
  for (std::size_t chunks : {35u, 280u}) {
    for (bool keyframe : {false, true}) {
      for (const auto& p : patterns) {
        Share s = delivered(chunks, keyframe, p.loss, kFrames);
        std::printf("%-8zu %-9s %-24s %15.1f%% %13.1f%%\n", chunks, keyframe ? "key" : "delta",
                    p.name, s.without_parity, s.with_parity);
      }
    }
  }
  std::printf("\nReassembly with one repair per frame\n");
  for (std::size_t chunks : {35u, 280u}) {
    for (bool keyframe : {false, true}) {
      std::printf("%3zu chunks, %-5s frames: %12.0f chunks per second\n", chunks,
                  keyframe ? "key" : "delta", chunks_per_second(chunks, keyframe));
    }
  }
  return 0;
}
