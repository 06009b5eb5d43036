// Prints, for 1280x720 and 1920x1080 streams at 60 fps of a changing screen, how the host's
// picture path does (capture to last chunk sent, frames per second, CPU time per frame) and,
// as the reference, the CPU time per frame of ffmpeg grabbing the same display and encoding it
// with libx264 (ultrafast, zerolatency).
//
// usage (on a display of at least 1920x1080):
//   xvfb-run -a -s "-screen 0 1920x1080x24" bench_pipeline [seconds per run, default 5]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "host/stream/run.h"
#include "support/paint_window.h"
#include "support/stream_receiver.h"
#include "x11/connection.h"

namespace {

using namespace std::chrono_literals;
using nyro::host::StreamConfig;

double cpu_seconds(const rusage& r) {
  return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
         static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

double process_cpu() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return cpu_seconds(r);
}

struct Figures {
  double median_ms = 0, p99_ms = 0, fps = 0, cpu_ms_per_frame = 0;
  std::size_t frames = 0;
};

Figures run_pipeline(std::uint32_t width, std::uint32_t height, int seconds) {
  nyro::test::StreamReceiver receiver;
  auto shared = std::make_shared<nyro::host::stream::Shared>(nyro::host::stream::Target{});
  const StreamConfig config{width, height, 60, 20000, false, false};
  nyro::Status result;
  std::thread stream([&] { result = nyro::host::stream::run(receiver.fanout(), shared, config); });
  std::this_thread::sleep_for(1s);  // warm up
  receiver.clear();
  const double cpu_start = process_cpu();
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::seconds(seconds);
  std::vector<double> latency_ms;
  while (std::chrono::steady_clock::now() < end) {
    if (auto f = receiver.next(100ms)) {
      latency_ms.push_back(static_cast<double>(f->done_us - f->capture_us) / 1000.0);
    }
  }
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = process_cpu() - cpu_start;
  shared->stop = true;
  stream.join();
  if (!result) std::fprintf(stderr, "stream stopped: %s\n", result.error().c_str());

  Figures f;
  f.frames = latency_ms.size();
  if (f.frames == 0) return f;
  std::sort(latency_ms.begin(), latency_ms.end());
  f.median_ms = latency_ms[f.frames / 2];
  f.p99_ms = latency_ms[std::min(f.frames - 1, f.frames * 99 / 100)];
  f.fps = static_cast<double>(f.frames) / wall;
  f.cpu_ms_per_frame = cpu * 1000.0 / static_cast<double>(f.frames);
  return f;
}

Figures run_ffmpeg(std::uint32_t width, std::uint32_t height, std::uint32_t screen_w,
                   std::uint32_t screen_h, int seconds) {
  const int frames = 60 * seconds;
  const std::string display = std::getenv("DISPLAY");
  const std::string grab = std::to_string(screen_w) + "x" + std::to_string(screen_h);
  const std::string scale = "scale=" + std::to_string(width) + ":" + std::to_string(height);
  const std::string count = std::to_string(frames);
  std::vector<std::string> args = {
      "ffmpeg",      "-hide_banner", "-loglevel", "error",       "-nostdin",  "-f",
      "x11grab",     "-framerate",   "60",        "-video_size", grab,        "-i",
      display,       "-frames:v",    count,       "-vf",         scale,       "-pix_fmt",
      "yuv420p",     "-c:v",         "libx264",   "-preset",     "ultrafast", "-tune",
      "zerolatency", "-b:v",         "20M",       "-f",          "null",      "-"};
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp("ffmpeg", argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  Figures f;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "ffmpeg failed (status %d)\n", status);
    return f;
  }
  f.frames = static_cast<std::size_t>(frames);
  f.fps = frames / wall;
  f.cpu_ms_per_frame = cpu_seconds(usage) * 1000.0 / frames;
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  auto x = nyro::x11::Connection::open();
  if (!x) {
    std::fprintf(stderr, "%s\n", x.error().c_str());
    return 1;
  }
  const std::uint32_t screen_w = x->screen()->width_in_pixels;
  const std::uint32_t screen_h = x->screen()->height_in_pixels;
  std::printf(
      "display %ux%u, changing picture (moving stripes over the whole screen), %d s per run\n",
      screen_w, screen_h, seconds);
  nyro::test::PaintWindow painter(PAINTER, "Bench", static_cast<int>(screen_w),
                                  static_cast<int>(screen_h), "--stripes");
  if (painter.window() == 0) {
    std::fprintf(stderr, "the painting window did not show\n");
    return 1;
  }
  std::printf("%-10s | %-38s | %-26s\n", "", "nyro host pipeline (libx264 stand-in)",
              "ffmpeg x11grab + libx264");
  std::printf("%-10s | %9s %9s %7s %9s | %7s %9s\n", "stream", "median ms", "p99 ms", "fps",
              "CPU ms/f", "fps", "CPU ms/f");
  for (auto [w, h] : {std::pair{1280u, 720u}, std::pair{1920u, 1080u}}) {
    const Figures ours = run_pipeline(w, h, seconds);
    const Figures ref = run_ffmpeg(w, h, screen_w, screen_h, seconds);
    std::printf("%4ux%-5u | %9.2f %9.2f %7.1f %9.2f | %7.1f %9.2f\n", w, h, ours.median_ms,
                ours.p99_ms, ours.fps, ours.cpu_ms_per_frame, ref.fps, ref.cpu_ms_per_frame);
    std::fflush(stdout);
  }
  std::printf(
      "latency: from the capture time stamped on a frame to its last chunk sent "
      "(received on loopback in this process); CPU: this process (or ffmpeg) only, not "
      "the X server\n");
  return 0;
}
