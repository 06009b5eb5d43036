// One guest's keyboard, mouse and gamepads on the host PC.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string_view>
#include <thread>

#include "host/input/desktop.h"
#include "host/input/pad_bus.h"
#include "host/stream/shared.h"
#include "proto/line_sink.h"
#include "proto/messages.h"

namespace nyro::host::input {

// Sends a Rumble message to the guest whose pad it is.
using RumbleSend = std::function<void(const proto::Rumble&)>;

// Where the injector's lines go: out for people on standard output, err for standard error.
struct Lines {
  std::function<void(std::string_view)> out;
  std::function<void(std::string_view)> err;
};
// Standard output through `out` (which outlives the lines), and standard error.
Lines standard_lines(proto::LineSink& out);

// Owned by the guest's record and used on the host's main loop thread only. Dropping it lets go
// of every key and mouse button the guest still holds and unplugs the guest's pads.
class Injector {
 public:
  // Without a desktop, keyboard and mouse input goes nowhere; the pads still work.
  Injector(std::unique_ptr<Desktop> desktop, std::shared_ptr<PadBus> pads, Lines lines);
  ~Injector();
  Injector(const Injector&) = delete;
  Injector& operator=(const Injector&) = delete;

  // Takes one InputPacket. Records already taken are skipped; without permission (allowed
  // false) new records are only counted, and whatever the guest held down is let go.
  void handle_input_packet(const proto::InputPacket& packet, const stream::Mapping& mapping,
                           bool allowed);
  // Lets go of every key and mouse button the guest still holds: its permission was withdrawn.
  void release_held();
  // Plugs, updates or unplugs the virtual controller of one of the guest's pads (0..3). The
  // first plug starts a thread that passes the pad's rumble requests to `rumble`.
  void handle_gamepad(const proto::PadState& state, const RumbleSend& rumble);

  // Whole wheel notches injected for one event at most; a larger turn is cut to this.
  static constexpr std::int32_t kMaxNotches = 100;

 private:
  struct Slot {
    std::unique_ptr<VirtualPad> pad;
    std::thread rumble;
  };

  void inject(const proto::InputEvent& event, const stream::Mapping& mapping);
  void wheel(std::int32_t delta, bool horizontal);
  void plug(std::uint8_t index, const proto::PadState& state, const RumbleSend& rumble);
  static void unplug(Slot& slot);

  std::unique_ptr<Desktop> desktop_;
  std::shared_ptr<PadBus> pads_;
  Lines lines_;
  std::array<Slot, 4> slots_;
  std::uint32_t last_number_ = 0;
  bool has_last_ = false;
  bool pads_unavailable_ = false;
  std::set<std::uint16_t> held_keys_;  // Linux key codes pressed and not released
  std::set<MouseButton> held_buttons_;
  std::array<std::int64_t, 2> wheel_rest_{};  // vertical, horizontal: less than one notch
};

// An injector on this desktop session: XTest for keyboard and mouse (when the display cannot be
// reached, one "[input] keyboard and mouse unavailable: {error}" line on standard error, and the
// pads still work) and the given pad bus.
std::unique_ptr<Injector> make_desktop_injector(std::shared_ptr<PadBus> pads, Lines lines);

}  // namespace nyro::host::input
