// A trace of a loopback stream as the player's bitrate controller sees it: the host's picture
// path at 1280x720, 60 frames per second and 20 Mbit/s on the current display (a window whose
// stripes change the whole screen every 10 ms), received on loopback. One line per whole frame:
//   <done ms> <kernel ms> <receiver ms> <bytes>
// done: when the receiving thread had the frame's last chunk, from the first frame's; kernel:
// the capture-to-arrival delay, capture time to the kernel taking in the last chunk (all on the
// host's side: capture, conversion, encoding, sending); receiver: how much later the receiving
// thread took that chunk in. Lines starting with "#" describe the run (the machine's load).
//
// usage: xvfb-run -a -s "-screen 0 1280x720x24" bench_rate_trace [seconds, default 30]
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "host/stream/run.h"
#include "proto/line_sink.h"
#include "proto/now.h"
#include "support/paint_window.h"
#include "support/stream_receiver.h"

namespace {

using namespace std::chrono_literals;

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string text;
  std::getline(in, text);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
  nyro::test::PaintWindow painter(PAINTER, "Trace", 1280, 720, "--stripes");
  if (painter.window() == 0) {
    std::fprintf(stderr, "the painting window did not show\n");
    return 1;
  }
  nyro::test::StreamReceiver receiver;
  auto shared = std::make_shared<nyro::host::stream::Shared>(nyro::host::stream::Target{});
  const nyro::host::StreamConfig config{1280, 720, 60, 20000, false, false};
  nyro::proto::StdoutSink out;
  nyro::Status result;
  std::thread stream(
      [&] { result = nyro::host::stream::run(receiver.fanout(), shared, config, out); });
  std::this_thread::sleep_for(1500ms);
  receiver.clear();

  std::printf("# load at start: %s\n", load_average().c_str());
  const std::uint64_t end_us =
      nyro::proto::now_us() + static_cast<std::uint64_t>(seconds) * 1'000'000;
  std::uint64_t first_done = 0;
  while (nyro::proto::now_us() < end_us) {
    auto f = receiver.next(100ms);
    if (!f) continue;
    if (first_done == 0) first_done = f->done_us;
    std::printf("%.3f %.3f %.3f %zu\n", static_cast<double>(f->done_us - first_done) / 1000.0,
                (static_cast<double>(f->sent_us) - static_cast<double>(f->capture_us)) / 1000.0,
                (static_cast<double>(f->done_us) - static_cast<double>(f->sent_us)) / 1000.0,
                f->data.size());
  }
  std::printf("# load at end: %s\n", load_average().c_str());
  shared->stop = true;
  stream.join();
  if (!result) std::fprintf(stderr, "stream stopped: %s\n", result.error().c_str());
  return 0;
}
