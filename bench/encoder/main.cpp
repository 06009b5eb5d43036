// Prints what encoding and cutting one frame costs: the encoder the host would build for H.264
// at 1280x720 and 1920x1080, 60 fps, on a changing picture, and cutting frames into chunks with
// parity.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <deque>
#include <vector>

#include "host/encoder/encoder.h"
#include "picture/picture.h"
#include "proto/parity.h"

namespace {

using namespace nyro;
using Clock = std::chrono::steady_clock;

// Reads the CPU time of the whole process, all threads together, in milliseconds, so time the
// encoder spends on its own threads counts as well.
double cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Sets plane 0 to a diagonal ramp that shifts by 5n per picture and every other plane to 128; for
// example x=0, y=0, n=1 gives 16+5=21, and the values stay between 16 and 235.
void paint(const picture::Picture& t, int n) {
  for (int p = 0; p < t.planes(); ++p) {
    picture::Plane plane = t.plane(p);
    for (std::uint32_t y = 0; y < plane.rows; ++y) {
      std::uint8_t* row = plane.data + static_cast<std::ptrdiff_t>(plane.stride) * y;
      for (std::uint32_t x = 0; x < plane.row; ++x)
        row[x] = static_cast<std::uint8_t>(p ? 128 : 16 + (x * 3 + y * 2 + 5u * n) % 220);
    }
  }
}

void encode(std::uint32_t w, std::uint32_t h) {
  const int frames = 300;
  auto built = host::encoder::Encoder::build(
      host::encoder::Params{
          {w, h, 60, 20000, false, false}, picture::PixelFormat::Nv12, host::encoder::kH264High},
      0);
  if (!built) {
    std::printf("%ux%u: no encoder (%s)\n", w, h, built.error().c_str());
    return;
  }
  auto& e = **built;
  // Four pictures painted with n from 0 to 3 are used in turn, so each submitted picture differs
  // from the one before it.
  std::vector<picture::Picture> ring;
  for (int i = 0; i < 4; ++i) {
    ring.push_back(*picture::allocate_picture(w, h, picture::PixelFormat::Nv12));
    paint(ring.back(), i);
  }
  std::vector<double> ms;
  std::size_t bytes = 0;
  int submitted = 0, out = 0;
  // Each output frame is timed against the oldest submission still waiting, which pairs the k-th
  // frame out with the k-th picture in.
  std::deque<Clock::time_point> started;  // one per picture in flight
  const double cpu0 = cpu_ms();
  const auto wall0 = Clock::now();
  bool finished = false;
  // One picture is submitted before each encode_next call. Once all 300 have gone in, finish is
  // called once and the loop keeps draining until 300 frames are out, a step fails or drained is
  // set.
  while (out < frames) {
    if (submitted < frames) {
      started.push_back(Clock::now());
      (void)e.submit(ring[submitted % 4], 16666ull * submitted);
      ++submitted;
    } else if (!finished) {
      e.finish();  // nothing more to give: take out what the encoder still holds
      finished = true;
    }
    auto step = e.encode_next();
    if (!step) break;
    for (const auto& f : step->frames) {
      ms.push_back(
          std::chrono::duration<double, std::milli>(Clock::now() - started.front()).count());
      started.pop_front();
      bytes += f.data.size();
      ++out;
    }
    if (step->drained) break;
  }
  // The frames-per-second figure counts pictures fed without pacing, and the CPU per frame is
  // divided by frames actually received.
  const double wall = std::chrono::duration<double, std::milli>(Clock::now() - wall0).count();
  const double cpu = cpu_ms() - cpu0;
  std::sort(ms.begin(), ms.end());
  // With 300 samples, the p99 index is 300*99/100 = 297.
  std::printf(
      "%s %ux%u: submit-to-frame median %.2f ms, p99 %.2f ms; %.0f frames/s when fed "
      "at once; CPU %.2f ms/frame; %.1f kB/frame\n",
      e.name().c_str(), w, h, ms[ms.size() / 2], ms[ms.size() * 99 / 100], out * 1000.0 / wall,
      cpu / out, bytes / 1000.0 / out);
}

// Cuts one 60000-byte frame 20000 times with parity on, passing 1 every 30th round and 0
// otherwise, and throws the datagrams away.
void cut() {
  std::vector<std::uint8_t> frame(60000, 0x5A), buffer;
  const int rounds = 20000;
  std::size_t datagrams = 0;
  const auto t0 = Clock::now();
  for (int i = 0; i < rounds; ++i)
    datagrams += proto::cut_frame(static_cast<std::uint32_t>(i), i % 30 == 0 ? 1 : 0, 0, frame,
                                  true, buffer, [](std::span<const std::uint8_t>) {});
  const double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
  std::printf("cutting a 60 kB frame with parity: %.1f us (%zu datagrams per frame)\n", us / rounds,
              datagrams / rounds);
}

}  // namespace

int main() {
  encode(1280, 720);
  encode(1920, 1080);
  cut();
}
