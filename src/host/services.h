// The outside services the host's main loop drives: the media pipeline's threads, the display
// (virtual screen, display modes), the clipboard, guests' microphones and the desktop and pads
// that guests' input reaches.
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
#include "display/screens.h"
#include "host/input/injector.h"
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
  // Whether an HEVC encoder can be had here at all; without one every stream is H.264 and is
  // sized for it.
  virtual bool encodes_hevc() = 0;
  virtual std::vector<std::thread> start(std::shared_ptr<stream::Fanout> fanout,
                                         std::shared_ptr<stream::Shared> shared,
                                         const StreamConfig& config) = 0;
};

// The screens behind virtual screens and display-mode matching. The guards the room holds keep
// references to them, so the backend, once opened, lives as long as the Display.
class Display {
 public:
  virtual ~Display() = default;
  // The screens, opened on first use (and tried again on the next use when that failed); the
  // message says why there are none.
  virtual Result<display::Screens*> screens() = 0;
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

// Makes each admitted guest's injector for its keyboard, mouse and gamepads.
class Injectors {
 public:
  virtual ~Injectors() = default;
  virtual std::unique_ptr<input::Injector> make() = 0;
};

}  // namespace nyro::host
