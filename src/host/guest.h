// One admitted player of the host.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "core/clock.h"
#include "core/crypto.h"
#include "host/services.h"
#include "proto/link.h"

namespace nyro::host {

struct Guest {
  std::string label;
  std::unique_ptr<input::Injector> injector;  // dropping it lets go of held input, unplugs pads
  Clock::time_point last_seen{};
  std::shared_ptr<proto::Link> link;
  std::uint64_t token = 0;
  crypto::Key pair_key{};  // the key its hello proved: another key under its token is another device
  std::array<std::uint8_t, 16> client_nonce{};
  std::array<std::uint8_t, 32> admitting_reply{};
  std::uint64_t last_counter = 0;
  std::unique_ptr<MicOutput> mic;
  std::uint32_t mic_rate = 0;
  Clock::time_point mic_retry_at{};  // a failed output open is tried again from then on
  std::uint32_t requested_rate = 0;  // kbps, 0 = never asked
  std::uint32_t last_clip_id = 0;
  bool kbm = false;
  bool mic_ignored = false;
  bool net = false;  // came through a link (from kLinkPeerIp)
};

}  // namespace nyro::host
