// The receive loop's state and what it does with each message the host sends: reassembly and
// decode order of the video, round trips, sound, cursor, rumble, copied text, rate control and
// the once-a-second statistics.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "client/input/pad_source.h"
#include "client/input/sender.h"
#include "client/receive/frame_table.h"
#include "client/receive/rate_control.h"
#include "client/receive/receive_ports.h"
#include "client/receive/round_trip.h"
#include "client/receive/statistics.h"
#include "client/receive/test_drop.h"
#include "core/clock.h"

namespace nyro::client {

struct ReceiveConfig {
  std::uint32_t width = 0, height = 0, fps = 0;  // the stream, from the admitting answer
  bool audio_on = true;
  bool rumble_on = true;
  bool clipboard_on = true;
  bool debug = false;  // NYRO_DEBUG: cursor details
};

struct ReceivePorts {
  Sender& sender;
  VideoDecoder& video;
  WindowPort& window;
  SoundPort& sound;
  PadSource& pads;
  ClipboardPort& clipboard;
  Lines& lines;
};

class Receiver {
 public:
  static constexpr auto kSilenceLimit = std::chrono::seconds(6);

  // `micros` is the process clock that Pings and capture times use.
  Receiver(ReceivePorts ports, ReceiveConfig config, std::optional<RateControl> rate,
           std::optional<TestDrop> drop, const Clock& clock, std::function<std::uint64_t()> micros);

  // The work done before each read: the rate tick, a window resize, the statistics second.
  // An error ends the loop.
  Status before_receive();

  // A datagram opened: it counts as a sign of life.
  void opened() { last_good_ = clock_.now(); }
  // Nothing has opened for too long.
  bool silent_too_long() const { return clock_.now() - last_good_ > kSilenceLimit; }

  enum class Outcome { go_on, bye };
  // Acts on one opened message; `payload` excludes the 25 bytes of sealing.
  Outcome handle(std::uint8_t kind, std::span<const std::uint8_t> payload);

  const FrameTable& frames() const { return frames_; }
  const RoundTrip& round_trip() const { return round_trip_; }
  const std::optional<RateControl>& rate() const { return rate_; }

 private:
  void chunk(std::span<const std::uint8_t> payload);
  bool decode(const Assembly& frame);
  void pong(std::span<const std::uint8_t> payload);
  void audio(std::span<const std::uint8_t> payload);
  void cursor(std::span<const std::uint8_t> payload);
  void rumble(std::span<const std::uint8_t> payload);
  void clipboard(std::span<const std::uint8_t> payload);
  void statistics_second();

  ReceivePorts ports_;
  ReceiveConfig config_;
  std::optional<RateControl> rate_;
  std::optional<TestDrop> drop_;
  const Clock& clock_;
  std::function<std::uint64_t()> micros_;

  Clock::time_point started_;
  Clock::time_point last_good_;
  FrameTable frames_;
  RoundTrip round_trip_;
  Statistics stats_;
  const char* codec_ = "H.264";
  std::pair<std::uint32_t, std::uint32_t> applied_size_{0, 0};
  std::uint32_t last_clip_ = 0;
  // The decode error said last, until a frame decodes: the same error again is not repeated.
  std::string last_decode_error_;
  std::unique_ptr<SoundStream> speakers_;
  std::uint32_t speakers_rate_ = 0;
  bool speakers_failed_ = false;
  std::optional<std::uint64_t> cursor_hash_;
};

}  // namespace nyro::client
