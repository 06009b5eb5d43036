// Prints the time from an InputPacket handed to a guest's injector to the key event that an X
// client receives (median and 99th percentile), and beside it the same for a bare XTest call
// through Xlib, the way xdotool injects each key.
//
// usage: xvfb-run -a -s "-noreset" bench_input [key strokes, default 500]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "host/input/fake_pads.h"
#include "host/input/injector.h"
#include "host/input/key_codes.h"
#include "host/input/xtest_desktop.h"
#include "support/x_input_recorder.h"
#include "xlib_peer.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
  double median_us = 0, p99_us = 0;
  std::size_t events = 0;
};

// Presses and releases the a key `strokes` times through `inject(down)`, each time waiting for
// the client to see the event, and measures the delay.
Figures measure(nyro::test::XInputRecorder& recorder, int strokes,
                const std::function<void(bool down)>& inject) {
  std::vector<double> us;
  for (int i = 0; i < 2 * strokes; ++i) {
    const bool down = i % 2 == 0;
    const auto start = Clock::now();
    inject(down);
    auto seen = recorder.take(1, std::chrono::seconds(5));
    if (seen.empty()) {
      std::fprintf(stderr, "an event did not arrive\n");
      break;
    }
    us.push_back(std::chrono::duration<double, std::micro>(seen.front().seen - start).count());
  }
  Figures f;
  f.events = us.size();
  if (us.empty()) return f;
  std::sort(us.begin(), us.end());
  f.median_us = us[us.size() / 2];
  f.p99_us = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const int strokes = argc > 1 ? std::max(10, std::atoi(argv[1])) : 500;
  nyro::test::XInputRecorder recorder;
  if (!recorder.ready()) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }

  auto desktop = nyro::host::input::XTestDesktop::open();
  if (!desktop) {
    std::fprintf(stderr, "%s\n", desktop.error().c_str());
    return 1;
  }
  nyro::proto::StdoutSink out;
  nyro::host::input::Injector injector(std::move(*desktop),
                                       std::make_shared<nyro::host::input::FakePadBus>(),
                                       nyro::host::input::standard_lines(out));
  // The packets as they arrive, made beforehand: one event each, numbered on.
  std::vector<nyro::crypto::Bytes> packets;
  for (int i = 0; i < 2 * strokes; ++i) {
    nyro::proto::InputPacket p;
    p.records.push_back({static_cast<std::uint32_t>(i + 1),
                         nyro::proto::InputEvent{nyro::proto::InputTag::Key, 0x1E, i % 2 == 0}});
    packets.push_back(p.encode());
  }
  std::size_t next = 0;
  const nyro::host::stream::Mapping mapping;  // keys need none
  const Figures ours = measure(recorder, strokes, [&](bool) {
    // Through the codec, as the host takes it.
    injector.handle_input_packet(*nyro::proto::InputPacket::parse(packets[next++]), mapping, true);
  });

  if (!bench::xlib_open()) {
    std::fprintf(stderr, "no display for Xlib\n");
    return 1;
  }
  const Figures xlib = measure(recorder, strokes, [](bool down) {
    bench::xlib_key(nyro::host::input::x_keycode(30), down);  // the a key, as above
  });
  bench::xlib_close();

  std::printf("key events, InputPacket (or XTest call) to the event seen by an X client\n");
  std::printf("%-34s | %8s | %12s | %12s\n", "", "events", "median (us)", "p99 (us)");
  std::printf("%-34s | %8zu | %12.0f | %12.0f\n", "nyro injector (InputPacket, XTest)", ours.events,
              ours.median_us, ours.p99_us);
  std::printf("%-34s | %8zu | %12.0f | %12.0f\n", "Xlib XTestFakeKeyEvent (xdotool)", xlib.events,
              xlib.median_us, xlib.p99_us);
  return 0;
}
