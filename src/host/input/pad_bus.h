// Virtual game controllers: the host presents each of a guest's pads as a wired Xbox 360
// controller (USB 045E:028E) that games on the host see as a real one.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/result.h"
#include "proto/messages.h"

namespace nyro::host::input {

// Motor strengths a game asked for, 0..255 each.
struct Motors {
  std::uint8_t large = 0;
  std::uint8_t small = 0;
  friend bool operator==(const Motors&, const Motors&) = default;
};

// One plugged controller. Dropping it unplugs it.
class VirtualPad {
 public:
  virtual ~VirtualPad() = default;
  // Hands the controller a new state: buttons (XInput bits), triggers and sticks (up positive).
  virtual Status submit(const proto::PadState& state) = 0;
  // Waits until a game sets the motors. Nothing once unplug() was called or the device failed:
  // the waiting thread then ends.
  virtual std::optional<Motors> next_rumble() = 0;
  // Wakes a thread waiting in next_rumble(), for good. Safe from any thread.
  virtual void unplug() = 0;
};

class PadBus {
 public:
  virtual ~PadBus() = default;
  // Plugs in a new controller.
  virtual Result<std::unique_ptr<VirtualPad>> plug() = 0;
  // Why plugging may fail on this system, for the line that says pads are unavailable.
  virtual std::string hint() const = 0;
};

}  // namespace nyro::host::input
