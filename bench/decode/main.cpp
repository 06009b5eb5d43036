// The player's video path at 1280x720 and 1920x1080, 60 fps: milliseconds to decode one frame
// (H.264, HEVC, HEVC 4:4:4; median and p99) beside ffmpeg's own decoding of the same stream, and,
// on a display, the time from a decoded picture to its present call through the mailbox.
//
//   bench_decode [frames per clip, default 300]     (run under xvfb-run -a for the hand-over)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/video/mailbox.h"
#include "client/video/video.h"
#include "client/window/window.h"
#include "support/clips.h"

using namespace nyro;
using namespace nyro::client;
using Ms = std::chrono::duration<double, std::milli>;

namespace {

struct Figures {
  double median = 0, p99 = 0;
};

Figures figures(std::vector<double> ms) {
  if (ms.empty()) return {};
  std::sort(ms.begin(), ms.end());
  const auto at = [&](double q) {
    return ms[std::min(ms.size() - 1,
                       static_cast<std::size_t>(q * static_cast<double>(ms.size())))];
  };
  return {at(0.5), at(0.99)};
}

std::vector<double> decode_times(const test::AccessUnits& units, bool hevc, std::uint32_t w,
                                 std::uint32_t h) {
  video::Mailbox mailbox;
  video::Video v(mailbox, w, h, 60);
  std::vector<double> ms;
  for (const auto& unit : units) {
    const auto start = std::chrono::steady_clock::now();
    auto shown = v.decode(unit, hevc, false);
    ms.push_back(Ms(std::chrono::steady_clock::now() - start).count());
    if (!shown) {
      std::fprintf(stderr, "bench_decode: %s\n", shown.error().c_str());
      std::exit(1);
    }
    (void)mailbox.take();
  }
  return ms;
}

// ffmpeg decoding the same stream with its own defaults (frame threads: made for throughput,
// each picture comes out a few frames late). Wall time per frame, or -1.
double ffmpeg_ms(const test::AccessUnits& units, bool hevc) {
  test::TempFolder folder;
  const auto file = folder.path() / "clip.bin";
  {
    std::ofstream out(file, std::ios::binary);
    for (const auto& u : units) {
      out.write(reinterpret_cast<const char*>(u.data()), static_cast<std::streamsize>(u.size()));
    }
  }
  auto ran = test::run_process({"/usr/bin/ffmpeg", "-hide_banner", "-benchmark", "-f",
                                hevc ? "hevc" : "h264", "-i", file.string(), "-f", "null", "-"});
  const auto at =
      ran.out.find("rtime=") != std::string::npos ? ran.out.find("rtime=") : ran.err.find("rtime=");
  if (at == std::string::npos) return -1;
  const std::string& text = ran.out.find("rtime=") != std::string::npos ? ran.out : ran.err;
  return std::atof(text.c_str() + at + 6) * 1000.0 / static_cast<double>(units.size());
}

// Frames fed at 60 fps on a decode thread; the window thread (this one) shows them.
Figures handover(const test::AccessUnits& units, bool hevc, std::uint32_t w, std::uint32_t h) {
  video::Mailbox mailbox;
  window::WindowOptions options;
  options.stream_width = w;
  options.stream_height = h;
  options.capture_keys = false;
  auto made = window::Window::create(nullptr, options, mailbox, nullptr);
  if (!made) {
    std::fprintf(stderr, "bench_decode: %s\n", made.error().c_str());
    return {};
  }
  auto& win = **made;
  std::vector<double> ms;
  win.on_present([&](auto put, auto presented) { ms.push_back(Ms(presented - put).count()); });
  WindowPort& port = win.port();
  std::thread feeder([&] {
    video::Video v(mailbox, w, h, 60);
    auto next = std::chrono::steady_clock::now();
    for (const auto& unit : units) {
      next += std::chrono::microseconds(16667);
      (void)v.decode(unit, hevc, false);
      std::this_thread::sleep_until(next);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    port.close();
  });
  win.pump();
  feeder.join();
  made->reset();
  return figures(ms);
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 300;
  const bool display = std::getenv("DISPLAY") != nullptr;
  struct Size {
    std::uint32_t w, h;
    int kbps;
  };
  std::printf(
      "decode ms per frame (ours: one frame in, its picture out; ffmpeg: default "
      "threads, throughput)\n");
  std::printf("%-10s %-11s %8s %8s %12s %14s\n", "size", "codec", "median", "p99", "ffmpeg/frame",
              display ? "handover p50/p99" : "");
  for (Size s : {Size{1280, 720, 10000}, Size{1920, 1080, 20000}}) {
    for (auto codec : {test::ClipCodec::h264, test::ClipCodec::hevc, test::ClipCodec::hevc444}) {
      const bool hevc = codec != test::ClipCodec::h264;
      auto units = test::encode_test_source(static_cast<int>(s.w), static_cast<int>(s.h), frames,
                                            codec, s.kbps);
      if (units.empty()) return 1;
      (void)decode_times({units.begin(), units.begin() + 1}, hevc, s.w, s.h);  // warm up
      const Figures ours = figures(decode_times(units, hevc, s.w, s.h));
      const double peer = ffmpeg_ms(units, hevc);
      std::printf("%4ux%-5u %-11s %8.2f %8.2f %12.2f", s.w, s.h, test::clip_name(codec),
                  ours.median, ours.p99, peer);
      if (display) {
        const Figures h = handover(units, hevc, s.w, s.h);
        std::printf("   %6.2f/%-6.2f", h.median, h.p99);
      }
      std::printf("\n");
      std::fflush(stdout);
    }
  }
  if (!display) std::printf("(no DISPLAY: the hand-over to the window was not measured)\n");
  return 0;
}
