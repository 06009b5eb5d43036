// The player's handshake: what it asks the host for, and the hello loop that ends in admission
// (with pairing on the way when the host asks for it) or in one error text.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client/connect/known_hosts.h"
#include "client/receive/receive_ports.h"
#include "core/clock.h"
#include "core/crypto.h"
#include "core/result.h"
#include "parse_play/options.h"
#include "proto/key_file.h"
#include "proto/key_schedule.h"
#include "proto/socket.h"
#include "proto/socket_address.h"

namespace nyro::client {

// The primary screen as the player sees it; refresh 0 when unknown.
struct Screen {
  std::uint32_t width = 0, height = 0, refresh = 0;
};

// The stream the player asks for.
struct Wanted {
  std::uint32_t width = 0, height = 0, fps = 0;
  std::uint32_t mbps = 0;
  bool hevc = false, full_color = false;
};

// Fills in what the options leave at 0: size and rate from the screen, the bitrate from size,
// rate and codec (capped lower for a target reached through an invite).
Wanted wanted_stream(const Options& options, const Screen& screen, bool hevc, bool full_color,
                     bool via_invite);

// Whether the pad thread sends PadStates: always through an invite; never to this PC itself
// (loopback or its own address); then switched off by --no-gamepad and --view-only.
bool forward_pads(const proto::SocketAddress& target, bool via_invite,
                  const std::vector<proto::SocketAddress>& own, const Options& options);

// Whether the target text is an invite link rather than an address.
bool looks_like_invite(const std::string& text);

struct HelloInput {
  proto::SocketAddress target;
  std::optional<std::uint64_t> host_id;  // known when discovery found the host
  Wanted wanted;
  std::uint64_t token = 0;
  proto::Nonce16 client_nonce{};
  std::string name;
  std::uint32_t pin = 0;
  bool no_prompt = false;
  std::optional<crypto::Key> account_key;  // from an account link: never saved
  std::optional<std::string> invite_key;   // the password of an invite route
};

struct HelloPorts {
  Lines& lines;
  // The console prompt: the answer, or nothing once standard input has ended.
  std::function<std::optional<std::string>(const std::string&)> ask;
  proto::KeyMap& keys;  // "hosts.txt", loaded by the caller
  // Writes `keys` to "hosts.txt", saying so when it cannot.
  std::function<void(const proto::KeyMap&)> save_keys;
  const Clock& clock;
  std::chrono::milliseconds pair_wait = std::chrono::seconds(3);
};

struct Admission {
  std::uint32_t width = 0, height = 0, fps = 0;
  crypto::Key pair_key{};
  KeyOrigin origin = KeyOrigin::local;
  std::uint64_t host_id = 0;
  crypto::Key session_key{};
  // The Hello the host admitted, as it was sent: its repetition tells the host the player is
  // still there while the session is being set up.
  std::vector<std::uint8_t> hello;
};

// Sends Hellos until the host admits the player, pairing when it asks (stored key, account key,
// invite key, the PIN given, then the prompt). The host's key goes into `ports.keys` as
// `remember_host_key` rules; on admission the caller saves the table. A key paired in this run
// is saved here already when the host answers it with a wait, a decline or a full room: the host
// keeps a key from the moment it proves, so the next run must offer it again.
Result<Admission> hello_loop(const proto::Socket& socket, const HelloInput& input,
                             HelloPorts& ports);

// Reads the answer to the PIN question: an unsigned 32-bit decimal number, one "+" allowed;
// anything else counts as 0.
std::uint32_t pin_from_answer(const std::string& answer);

}  // namespace nyro::client
