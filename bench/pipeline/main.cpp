// The host's picture path beside ffmpeg grabbing the same display and encoding it with libx264
// set up as the host sets it up (ultrafast, zerolatency, the same encoder threads, bilinear
// scaling, the same rate control and output size), at 1280x720 and 1920x1080, 60 frames per
// second asked for. Two screens: stripes that change the whole screen every 10 ms, and a still
// screen with a small block that changes every 10 ms (a blinking cursor).
//
// Figures, over the same measured window for both:
// - latency: nyro from the capture time stamped on a frame to the kernel taking in its last
//   chunk on loopback (when the host's send returned; the benchmark's receiving thread does not
//   count); ffmpeg from its capture time stamp (x11grab stamps each picture before grabbing it,
//   as the host does) to the kernel taking in its encoded packet's line (framecrc over UDP).
//   Neither paints the mouse pointer into the picture.
// - frames per second: frames (packets) taken in during the window.
// - CPU per frame: the process's CPU time (nyro without the benchmark's receiving thread), and
//   beside it the X server's, which does the copying of every grab for both.
//
// usage (on a display of at least 1920x1080):
//   xvfb-run -a -s "-screen 0 1920x1080x24" bench_pipeline [seconds per run, default 5]
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/encoder/open_options.h"
#include "host/stream/run.h"
#include "proto/line_sink.h"
#include "proto/now.h"
#include "proto/socket.h"
#include "support/paint_window.h"
#include "support/stream_receiver.h"
#include "x11/connection.h"

namespace {

using namespace std::chrono_literals;
using nyro::host::StreamConfig;
using Steady = std::chrono::steady_clock;

constexpr std::uint32_t kFps = 60, kKbps = 20000;
constexpr auto kWarmUp = 1500ms;

double process_cpu() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// CPU seconds of another process from /proc (user + system, all threads); -1 when unreadable.
double cpu_of(pid_t pid) {
  if (pid <= 0) return -1;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The X server: under xvfb-run it is this process's sibling.
pid_t find_x_server() {
  const pid_t parent = getppid();
  DIR* dir = opendir("/proc");
  if (dir == nullptr) return -1;
  pid_t found = -1;
  while (dirent* e = readdir(dir)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0) continue;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string name = text.substr(open + 1, close - open - 1);
    std::istringstream rest(text.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if ((name == "Xvfb" || name == "Xorg") && ppid == parent) found = pid;
  }
  closedir(dir);
  return found;
}

struct Figures {
  double median_ms = 0, p99_ms = 0, fps = 0, cpu_ms = 0, x_ms = -1;
  std::size_t frames = 0;
};

void finish(Figures& f, std::vector<double>& latency_ms, double window_s, double cpu_s,
            double x_s) {
  f.frames = latency_ms.size();
  if (f.frames == 0) return;
  std::sort(latency_ms.begin(), latency_ms.end());
  f.median_ms = latency_ms[f.frames / 2];
  f.p99_ms = latency_ms[std::min(f.frames - 1, f.frames * 99 / 100)];
  f.fps = static_cast<double>(f.frames) / window_s;
  f.cpu_ms = cpu_s * 1000.0 / static_cast<double>(f.frames);
  if (x_s >= 0) f.x_ms = x_s * 1000.0 / static_cast<double>(f.frames);
}

Figures run_nyro(std::uint32_t width, std::uint32_t height, int seconds, pid_t x_server) {
  nyro::test::StreamReceiver receiver;
  auto shared = std::make_shared<nyro::host::stream::Shared>(nyro::host::stream::Target{});
  const StreamConfig config{width, height, kFps, kKbps, false, false};
  nyro::proto::StdoutSink out;
  nyro::Status result;
  std::thread stream(
      [&] { result = nyro::host::stream::run(receiver.fanout(), shared, config, out); });
  std::this_thread::sleep_for(kWarmUp);

  const double cpu_start = process_cpu() - receiver.thread_cpu_seconds();
  const double x_start = cpu_of(x_server);
  const std::uint64_t start_us = nyro::proto::now_us();
  const std::uint64_t end_us = start_us + static_cast<std::uint64_t>(seconds) * 1'000'000;
  std::vector<double> latency_ms;
  while (nyro::proto::now_us() < end_us) {
    auto f = receiver.next(100ms);
    if (!f || f->sent_us < start_us) continue;
    if (f->sent_us >= end_us) break;
    latency_ms.push_back(static_cast<double>(f->sent_us - f->capture_us) / 1000.0);
  }
  const double window = static_cast<double>(nyro::proto::now_us() - start_us) / 1e6;
  const double cpu = process_cpu() - receiver.thread_cpu_seconds() - cpu_start;
  const double x_end = cpu_of(x_server);
  shared->stop = true;
  stream.join();
  if (!result) std::fprintf(stderr, "stream stopped: %s\n", result.error().c_str());

  Figures f;
  finish(f, latency_ms, window, cpu, x_start >= 0 && x_end >= 0 ? x_end - x_start : -1);
  return f;
}

// The wall-clock time in microseconds (ffmpeg's x11grab stamps pictures with it).
std::int64_t real_us(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000 + t.tv_nsec / 1000;
}

Figures run_ffmpeg(std::uint32_t width, std::uint32_t height, std::uint32_t screen_w,
                   std::uint32_t screen_h, int seconds, pid_t x_server) {
  // ffmpeg writes one framecrc line per encoded packet to this socket, flushed at once.
  auto sock = nyro::proto::make_socket_at(nyro::proto::SocketAddress::ipv4(0x7F000001, 0));
  if (!sock) return {};
  (void)sock->set_read_timeout(50ms);
  timespec unused{};
  (void)ioctl(sock->fd(), SIOCGSTAMPNS, &unused);  // switches on the kernel's arrival stamps
  const std::uint16_t port = sock->local_address()->port();

  const std::uint32_t bps = kKbps * 1000;
  const std::string display = std::getenv("DISPLAY");
  std::vector<std::string> args = {
      "ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-f", "x11grab", "-framerate",
      std::to_string(kFps), "-video_size",
      std::to_string(screen_w) + "x" + std::to_string(screen_h),
      // The host's pictures carry no pointer (it goes to the player on its own), so ffmpeg does
      // not ask for and paint it either: two round trips and a blend per picture.
      "-draw_mouse", "0", "-i", display,
      // The host scales bilinearly into NV12.
      "-vf",
      "scale=" + std::to_string(width) + ":" + std::to_string(height) +
          ":flags=bilinear,format=nv12",
      // libx264 as the host opens it.
      "-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-profile:v", "high",
      "-threads", std::to_string(nyro::host::encoder::software_encoder_threads()), "-b:v",
      std::to_string(bps), "-maxrate", std::to_string(bps), "-bufsize", std::to_string(bps / kFps),
      "-g", "1000000", "-bf", "0", "-sc_threshold", "0", "-forced-idr", "1",
      // Packets keep the capture time stamps, each one reported as soon as it is out.
      "-copyts", "-enc_time_base", "-1", "-fps_mode", "passthrough", "-flush_packets", "1", "-f",
      "framecrc", "udp://127.0.0.1:" + std::to_string(port) + "?pkt_size=1400"};
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp("ffmpeg", argv.data());
    _exit(127);
  }

  struct Packet {
    std::int64_t arrival_us, pts_us;
  };
  std::vector<Packet> packets;
  std::vector<std::uint8_t> buf(2048);
  auto take = [&] {
    auto got = sock->receive(buf);
    if (!got) return;
    timespec t{};
    if (ioctl(sock->fd(), SIOCGSTAMPNS, &t) != 0) clock_gettime(CLOCK_REALTIME, &t);
    std::istringstream lines(std::string(reinterpret_cast<const char*>(buf.data()), got->size));
    std::string line;
    while (std::getline(lines, line)) {
      if (line.rfind("0,", 0) != 0) continue;
      packets.push_back({real_us(t), std::strtoll(line.c_str() + 2, nullptr, 10)});
    }
  };

  // Warm up from the first packet on, then measure.
  const auto give_up = Steady::now() + 30s;
  while (packets.empty() && Steady::now() < give_up) take();
  const auto warm = Steady::now() + kWarmUp;
  while (Steady::now() < warm) take();
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  const std::int64_t start_us = real_us(t);
  const std::int64_t end_us = start_us + static_cast<std::int64_t>(seconds) * 1'000'000;
  const double cpu_start = cpu_of(pid), x_start = cpu_of(x_server);
  const std::size_t first = packets.size();
  for (;;) {
    take();
    clock_gettime(CLOCK_REALTIME, &t);
    if (real_us(t) >= end_us) break;
  }
  const double cpu = cpu_of(pid) - cpu_start, x_end = cpu_of(x_server);
  const double window = static_cast<double>(real_us(t) - start_us) / 1e6;
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);

  std::vector<double> latency_ms;
  for (std::size_t i = first; i < packets.size(); ++i) {
    if (packets[i].arrival_us < start_us || packets[i].arrival_us >= end_us) continue;
    latency_ms.push_back(static_cast<double>(packets[i].arrival_us - packets[i].pts_us) / 1000.0);
  }
  Figures f;
  if (latency_ms.empty()) {
    std::fprintf(stderr, "ffmpeg gave no packets (status %d)\n", status);
    return f;
  }
  finish(f, latency_ms, window, cpu, x_start >= 0 && x_end >= 0 ? x_end - x_start : -1);
  return f;
}

void print_row(const char* who, const Figures& f) {
  std::printf("  %-7s %9.2f %9.2f %7.1f %9.2f", who, f.median_ms, f.p99_ms, f.fps, f.cpu_ms);
  if (f.x_ms >= 0) {
    std::printf(" %9.2f %9.2f\n", f.x_ms, f.cpu_ms + f.x_ms);
  } else {
    std::printf(" %9s %9s\n", "n/a", "n/a");
  }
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
  const pid_t x_server = find_x_server();
  std::printf("display %ux%u, %u fps asked for, %u kbit/s, %d s per run, X server %s\n", screen_w,
              screen_h, kFps, kKbps, seconds, x_server > 0 ? "found" : "not found");

  struct Screen {
    const char* mode;
    const char* what;
  };
  for (const Screen& screen : {Screen{"--stripes", "whole screen changing every 10 ms"},
                               Screen{"--blink", "small block changing every 10 ms"}}) {
    nyro::test::PaintWindow painter(PAINTER, "Bench", static_cast<int>(screen_w),
                                    static_cast<int>(screen_h), screen.mode);
    if (painter.window() == 0) {
      std::fprintf(stderr, "the painting window did not show\n");
      return 1;
    }
    std::printf("\n%s\n", screen.what);
    std::printf("  %-7s %9s %9s %7s %9s %9s %9s\n", "", "median ms", "p99 ms", "fps", "CPU ms/f",
                "X ms/f", "sum ms/f");
    for (auto [w, h] : {std::pair{1280u, 720u}, std::pair{1920u, 1080u}}) {
      const Figures ours = run_nyro(w, h, seconds, x_server);
      const Figures ref = run_ffmpeg(w, h, screen_w, screen_h, seconds, x_server);
      std::printf(" %ux%u\n", w, h);
      print_row("nyro", ours);
      print_row("ffmpeg", ref);
      auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
      std::printf("  nyro/ffmpeg: fps %.3f, median latency %.2f, CPU/frame %.2f",
                  ratio(ours.fps, ref.fps), ratio(ours.median_ms, ref.median_ms),
                  ratio(ours.cpu_ms, ref.cpu_ms));
      if (ours.x_ms >= 0 && ref.x_ms >= 0) {
        std::printf(", with the X server %.2f",
                    ratio(ours.cpu_ms + ours.x_ms, ref.cpu_ms + ref.x_ms));
      }
      std::printf("\n");
      std::fflush(stdout);
    }
  }
  std::printf(
      "\nlatency: capture stamp to the kernel taking in the last chunk (nyro) or the packet's line "
      "(ffmpeg) on loopback; CPU: the process alone (nyro without the benchmark's receiver), "
      "X: the X server's CPU in the same window\n");
  return 0;
}
