// The encrypted connection to the account server: the handshake that binds it to the server's
// static X25519 key, and the sealed, length-prefixed JSON frames that follow in each direction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cloud/tcp.h"
#include "core/crypto.h"
#include "core/result.h"

namespace nyro::cloud {

// The largest sealed body a reader accepts.
inline constexpr std::size_t kMaxFrame = 262144;

// One direction of an open connection. Closing it (or destroying it) shuts the connection down,
// closes the descriptor and overwrites the key.
struct LinkHalf {
  SocketFd socket;
  crypto::Key key{};
  std::uint64_t counter = 0;

  LinkHalf() = default;
  LinkHalf(SocketFd s, const crypto::Key& k) : socket(std::move(s)), key(k) {}
  LinkHalf(LinkHalf&&) = default;
  LinkHalf& operator=(LinkHalf&&) = default;
  ~LinkHalf() { close(); }
  void close();
};

struct Halves {
  LinkHalf send;
  LinkHalf receive;
};

// Connects to "host:port" and runs the handshake against `server_key`; `wake_fd` becoming
// readable ends the waits early (see connect_tcp).
Result<Halves> open(const std::string& server, const crypto::Key& server_key, int wake_fd = -1);

// The handshake's key schedule: client-to-server key, then server-to-client key. Fails when
// either X25519 result is all zeros (a low-order or zero public key).
struct SessionKeys {
  crypto::Key send{};
  crypto::Key receive{};
};
Result<SessionKeys> derive_keys(const crypto::Key& ephemeral_secret,
                                const crypto::Key& ephemeral_public,
                                const crypto::Key& server_static,
                                const crypto::Key& server_ephemeral);

// The frame's nonce: the counter little-endian, then four zero bytes.
crypto::Nonce frame_nonce(std::uint64_t counter);

// A whole frame (4-byte length, ciphertext, tag) for `text`, sealed under the half's key and
// counter; the counter goes up by one.
std::vector<std::uint8_t> seal_frame(LinkHalf& half, std::string_view text);

// Opens a received body under the half's key and counter: the text, or "forged or corrupted
// frame" (counter unchanged) or "not text" (counter already moved on).
Result<std::string> open_body(LinkHalf& half, std::vector<std::uint8_t> body);

// The message value of a text, or nothing when it is not JSON.
std::optional<nlohmann::json> parse_message(std::string_view text);

// Compact JSON with object keys in ascending byte order; an error when a text in the value is
// not valid UTF-8.
Result<std::string> write_message(const nlohmann::json& message);

// Seals and transmits one message text.
Status send_text(LinkHalf& half, std::string_view text);

// Reads one frame and opens it: the text, or the error that ends the connection ("frame too
// large", "forged or corrupted frame", "not text", or the socket's).
Result<std::string> read_text(LinkHalf& half);

}  // namespace nyro::cloud
