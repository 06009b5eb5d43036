// The records the host's main loop shares with its media pipeline.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace nyro::host::stream {

// What is shared: one application's window, or the whole screen when both fields are empty.
struct Target {
  std::string exe;          // executable name; empty = none
  std::int64_t window = 0;  // window handle; 0 = none
  bool whole_screen() const { return exe.empty() && window == 0; }
};

// How the video frame maps onto the desktop.
struct Mapping {
  std::uint32_t frame_width = 0, frame_height = 0;
  // Where the captured picture lies inside the frame (the rest is black).
  std::int32_t content_left = 0, content_top = 0, content_right = 0, content_bottom = 0;
  // The desktop area shown, in virtual-desktop pixels.
  std::int32_t source_left = 0, source_top = 0, source_right = 0, source_bottom = 0;
  bool valid = false;

  // A position in 0..65535 across the whole frame as a desktop pixel.
  std::optional<std::pair<std::int32_t, std::int32_t>> to_screen(std::int32_t x,
                                                                 std::int32_t y) const;
  // How many desktop pixels the whole frame width stands for.
  std::int64_t frame_in_screen_pixels() const;
};

// The NYRO_FEC setting: "1" parity on, "0" off; nothing (the default holds) for anything else.
std::optional<bool> parity_setting(const char* fec);

// Flags, counters and the share target of one running pipeline.
struct Shared {
  // `forced_fec` (the host's NYRO_FEC switch) holds for the life of the pipeline.
  explicit Shared(Target start_target, std::optional<bool> forced_fec = std::nullopt)
      : target(std::move(start_target)), fec(forced_fec) {}

  std::mutex mapping_mu;
  Mapping mapping;  // guarded by mapping_mu

  std::mutex target_mu;
  Target target;  // guarded by target_mu

  std::atomic<std::uint64_t> bytes{0};
  std::atomic<std::uint32_t> frames{0};
  std::atomic<std::uint32_t> pending_bitrate_kbps{0};  // 0 = nothing pending
  std::atomic<bool> stop{false};
  std::atomic<bool> keyframe_request{true};
  std::atomic<bool> target_changed{false};
  std::atomic<bool> parity_default{false};
  const std::optional<bool> fec;  // NYRO_FEC as the pipeline started

  Mapping get_mapping() {
    std::lock_guard lock(mapping_mu);
    return mapping;
  }
  Target get_target() {
    std::lock_guard lock(target_mu);
    return target;
  }
};

}  // namespace nyro::host::stream
