// The outside services the host's main loop drives: the media pipeline's threads, the display
// (virtual screen, display modes), the clipboard, guests' microphones and input injection.
// Each has a real backend and can be replaced in tests.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/result.h"
#include "host/stream/shared.h"
#include "host/stream_config.h"
#include "proto/messages.h"
#include "sound/sink.h"

namespace nyro::host {

namespace stream {
class Fanout;
}

// Starts the media threads of one pipeline (video, sound, cursor, in that order).
class MediaThreads {
 public:
  virtual ~MediaThreads() = default;
  virtual std::vector<std::thread> start(std::shared_ptr<stream::Fanout> fanout,
                                         std::shared_ptr<stream::Shared> shared,
                                         const StreamConfig& config) = 0;
};

// Virtual screens and display-mode matching.
class Display {
 public:
  virtual ~Display() = default;
  // Adds a virtual screen of that size; true when one now exists.
  virtual Status create_virtual_screen(std::uint32_t w, std::uint32_t h, std::uint32_t fps) = 0;
  virtual void release_virtual_screen() = 0;
  // Switches the monitor that shows `window` (0: the desktop; the primary monitor when the window
  // is on none) to the player's size; true when a change was made.
  virtual bool match_player(std::int64_t window, std::uint32_t w, std::uint32_t h,
                            std::uint32_t fps) = 0;
  // Puts the monitor's mode from before the change back.
  virtual void restore() = 0;
};

// The desktop clipboard. Its owner may take seconds to answer, so every answer comes to `done`,
// on whatever thread the clipboard works on (possibly before the call returns); `done` must not
// call the clipboard again.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // The clipboard's text when it is new (see clip::Clipboard::take_change), else nothing.
  virtual void take_change(std::function<void(std::optional<std::string>)> done) = 0;
  // Puts the text on the clipboard; `done` learns whether the clipboard holds it afterwards.
  virtual void set(std::string text, std::function<void(bool written)> done) = 0;
};

// One sound output playing a guest's microphone.
using MicOutput = sound::Sink;

struct MicDevice {
  std::string id;    // the sound server's name for it
  std::string name;  // the name people see
};

class MicOutputs {
 public:
  virtual ~MicOutputs() = default;
  // The first output whose name contains `wanted`; nothing when none does.
  virtual std::optional<MicDevice> find(const std::string& wanted) = 0;
  virtual Result<std::unique_ptr<MicOutput>> open(const MicDevice& device, std::uint32_t rate) = 0;
};

// A guest's keyboard, mouse and gamepad input.
class Injector {
 public:
  virtual ~Injector() = default;
  virtual void handle_input_packet(const proto::InputPacket& input, const stream::Mapping& mapping,
                                   bool allowed) = 0;
  virtual void handle_gamepad(const proto::PadState& pad) = 0;
};

class Injectors {
 public:
  virtual ~Injectors() = default;
  virtual std::unique_ptr<Injector> make() = 0;
};

}  // namespace nyro::host
