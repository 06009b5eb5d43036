// Pure rules of admission: which key a hello proves, whether it is let in, the stream a first
// guest gets, the name a guest is shown under, and whether a newcomer forces the running stream
// to restart.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/crypto.h"
#include "host/stream_config.h"
#include "proto/handshake.h"

namespace nyro::host {

inline constexpr std::size_t kRoomLimit = 4;
inline constexpr std::chrono::seconds kOfferLife{600};

// A device the account server announced: the key it will prove, whether it belongs to the
// host's own account, and its name.
struct Offer {
  crypto::Key key{};
  bool own = false;
  std::string label;
  Clock::time_point time;
};

// The keys a hello's token may prove: the paired one (stored for the local network, made
// through the link while it runs) and one made by a pairing request but not yet confirmed.
struct KeyChoices {
  std::optional<crypto::Key> paired;
  std::optional<crypto::Key> pending;
};

// The key a hello proved.
struct HelloProof {
  crypto::Key key{};
  bool fresh = false;  // the pending key: this hello confirms it
  // The pending key while another key is paired for the token. Anyone who knows the password and
  // the token can make such a key, so it replaces the paired one only when its device is let in.
  bool replaces_paired = false;
  const Offer* offer = nullptr;  // through the link: the offer whose key it is, if any
};

// Through the link a live offer whose key the tag proves comes first; then (either way) the
// paired key, then the pending one. A proven pending key becomes the token's paired key: at once
// when the token has none, on admission when it replaces another.
std::optional<HelloProof> prove_hello(const proto::Hello& hello, bool net, const KeyChoices& keys,
                                      std::span<const Offer> offers, Clock::time_point now);

// What becomes of a hello whose key is proven.
enum class Admission {
  Replace,          // the same device again: its old session goes, the new one is admitted
  Admit,            // no approval needed
  AdmitApproved,    // the owner accepted it earlier
  Declined,         // the owner declined it earlier
  RoomFull,         // the room holds kRoomLimit guests
  AwaitingApproval  // the owner is asked
};

struct AdmissionFacts {
  bool net = false;                    // came through the link
  bool own = false;                    // an offer of the host's own account
  bool streaming = false;              // a pipeline runs
  std::size_t guests = 0;              // in the room now
  bool same_device = false;            // a guest has this token and proved the same key
  std::optional<bool> owner_decision;  // the owner's earlier answer: true = accepted
};

Admission decide_admission(const AdmissionFacts& facts);

// The stream a player gets for what its hello asks for (`wish`), held to proto::stream_bounds:
// size raised to the least asked for, then boxed by the codec's limit keeping the shape, even
// sides of at least 64; frame rate and bitrate clamped to the hello's bounds.
StreamConfig stream_config_for(const StreamConfig& wish);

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
