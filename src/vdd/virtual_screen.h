// A virtual screen sized to the player: made the main screen at (0, 0) with the other screens
// moved to its right, and taken away again (the layout repaired) when its guard drops. Each step
// waits for the server to show its change, within display::kSettleBound.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "core/result.h"
#include "display/screens.h"
#include "proto/line_sink.h"

namespace nyro::vdd {

// The diagnostic's hold; tests pass one that returns at once.
using Sleep = std::function<void(std::chrono::milliseconds)>;
Sleep real_sleep();

class VirtualScreen {
 public:
  // Adds a screen of the mode nearest `width` x `height` at `rate` Hz. A failure after the
  // screen was switched on takes it away again. `screens` and `out` must outlive the guard.
  static Result<VirtualScreen> create(display::Screens& screens, proto::LineSink& out,
                                      std::uint32_t width, std::uint32_t height,
                                      std::uint32_t rate);

  VirtualScreen(VirtualScreen&& other) noexcept;
  VirtualScreen& operator=(VirtualScreen&& other) noexcept;
  VirtualScreen(const VirtualScreen&) = delete;
  VirtualScreen& operator=(const VirtualScreen&) = delete;
  ~VirtualScreen();

  const std::string& device_name() const { return device_name_; }
  const display::Mode& mode() const { return mode_; }

  // Takes the screen away, repairs the layout and says so (or that it could not). Later calls
  // do nothing.
  Status remove();

 private:
  VirtualScreen(display::Screens& screens, proto::LineSink& out, std::string added)
      : screens_(&screens), out_(&out), added_(std::move(added)) {}

  display::Screens* screens_;
  proto::LineSink* out_;
  std::string added_;        // the screen that was switched on
  std::string device_name_;  // the same screen once it showed up in the list
  display::Mode mode_;
};

// Puts the leftmost (then topmost) screen at (0, 0) as the main screen, unless a screen is
// already there, and waits until the server shows it there.
void restore_layout(display::Screens& screens);

// The diagnostic behind the command word `vdd`: makes a `width` x `height` screen, lists the
// screens and its modes, holds it `hold_seconds` (through `sleep`) and takes it away.
void probe(display::Screens& screens, proto::LineSink& out, std::uint32_t width,
           std::uint32_t height, std::uint64_t hold_seconds, Sleep sleep = real_sleep());

}  // namespace nyro::vdd
