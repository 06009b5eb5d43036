// Pure rules of admission: the stream a first guest gets, the name a guest is shown under,
// and whether a newcomer forces the running stream to restart.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/stream_config.h"

namespace nyro::host {

// What a player asks for in its hello.
struct StreamWish {
  std::uint32_t width = 0, height = 0, frame_rate = 0, bitrate_kbps = 0;
  bool hevc = false, full_color = false;
};

// The stream configuration for a wish: size boxed by the codec's limit keeping the shape,
// even sizes of at least 64, frame rate 15..240, bitrate 1000..300000 kbps.
StreamConfig stream_config_for(const StreamWish& wish);

// When a newcomer cannot decode the running stream: what it needs ("H.264" or "4:2:0 colour").
std::optional<std::string_view> restart_need(const StreamConfig& running, bool hevc,
                                             bool full_color);

// The running stream as a newcomer that needs a restart can decode it: the old size, rate and
// bitrate, HEVC only when both can, no full colour, boxed again for the codec.
StreamConfig restarted_config(const StreamConfig& running, bool newcomer_hevc);

// The name a guest is shown under: the hello's name as it was read (its first 32 bytes, invalid
// UTF-8 already replaced) without control characters, cut to 32 characters and trimmed; else
// the address.
std::string guest_label(std::string_view hello_name, std::string_view ip);

}  // namespace nyro::host
