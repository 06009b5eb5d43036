/*
 * Builds and runs the encrypted link to the account server. `open` connects, swaps hellos and
 * calls `derive_keys`, which mixes two X25519 results through HKDF-SHA256 into one key per
 * direction. It then duplicates the socket so each `LinkHalf` owns a descriptor, a key and a
 * counter. `send_text` and `read_text` move frames through `seal_frame` and `open_body`, and each
 * advances its half's counter once per frame.
 */
#include "cloud/link_half.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sodium.h>
#include <sys/socket.h>

#include <array>
#include <chrono>

#include "core/utf8.h"

namespace nyro::cloud {

namespace {

constexpr std::string_view kMagic = "NYR1";
constexpr std::string_view kSalt = "nyro-cloud-v1";
constexpr std::size_t kTag = 16;

// Overwrites a fixed-size secret when the scope ends.
template <std::size_t N>
struct Wiped {
  std::array<std::uint8_t, N> bytes{};
  ~Wiped() { crypto::wipe(bytes); }
};

}  // namespace

void LinkHalf::close() {
  socket.close();
  crypto::wipe(key);
}

crypto::Nonce frame_nonce(std::uint64_t counter) {
  crypto::Nonce nonce{};
  // Example: counter 258 gives the bytes 02 01 and then zeros. Bytes 8 onward stay zero from the
  // value-initialised nonce.
  for (std::size_t i = 0; i < 8; ++i) nonce[i] = static_cast<std::uint8_t>(counter >> (8 * i));
  return nonce;
}

Result<SessionKeys> derive_keys(const crypto::Key& ephemeral_secret,
                                const crypto::Key& ephemeral_public,
                                const crypto::Key& server_static,
                                const crypto::Key& server_ephemeral) {
  crypto::init();
  // The first 32 bytes tie the session to the configured static key, the last 32 to this
  // connection's ephemeral key.
  Wiped<64> ikm;
  // libsodium refuses (and we fail) when a result is all zeros: the peer's key had low order.
  if (crypto_scalarmult(ikm.bytes.data(), ephemeral_secret.data(), server_static.data()) != 0) {
    return fail("the NYRO server key in the settings is not usable");
  }
  if (crypto_scalarmult(ikm.bytes.data() + 32, ephemeral_secret.data(), server_ephemeral.data()) !=
      0) {
    return fail("the NYRO server sent an unusable key");
  }
  // Both ephemeral public keys, client first, form the info, so each handshake yields fresh keys.
  std::array<std::uint8_t, 64> info{};
  std::copy(ephemeral_public.begin(), ephemeral_public.end(), info.begin());
  std::copy(server_ephemeral.begin(), server_ephemeral.end(), info.begin() + 32);
  crypto::Bytes okm = crypto::hkdf_sha256(ikm.bytes, crypto::bytes_of(kSalt), info, 64);
  SessionKeys keys;
  // The first 32 output bytes seal toward the server and the last 32 open what it sends.
  std::copy(okm.begin(), okm.begin() + 32, keys.send.begin());
  std::copy(okm.begin() + 32, okm.end(), keys.receive.begin());
  crypto::wipe(okm);
  return keys;
}

Result<Halves> open(const std::string& server, const crypto::Key& server_key, int wake_fd) {
  auto connected = connect_tcp(server, std::chrono::seconds(6), wake_fd);
  if (!connected) return connected.take_error();
  SocketFd socket = std::move(*connected);
  int one = 1;
  (void)::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  (void)set_receive_timeout(socket.get(), std::chrono::milliseconds(8000));

  crypto::init();
  Wiped<32> secret;
  crypto::random_bytes(secret.bytes);
  // X25519 clamping of the random secret: low three bits cleared, top bit cleared, second-highest
  // bit set.
  secret.bytes[0] &= 248;
  secret.bytes[31] &= 127;
  secret.bytes[31] |= 64;
  crypto::Key ephemeral_public{};
  crypto_scalarmult_base(ephemeral_public.data(), secret.bytes.data());

  // Hello layout: the 4-byte magic, then the 32-byte ephemeral public key. The server answers with
  // its own 32-byte key.
  std::array<std::uint8_t, 36> hello{};
  std::copy(kMagic.begin(), kMagic.end(), hello.begin());
  std::copy(ephemeral_public.begin(), ephemeral_public.end(), hello.begin() + 4);
  if (auto sent = send_all(socket.get(), hello); !sent) return sent.take_error();
  crypto::Key server_ephemeral{};
  // Waits at most 8 s, ending early when `wake_fd` becomes readable.
  if (auto ready = wait_readable(socket.get(), std::chrono::milliseconds(8000), wake_fd); !ready) {
    return ready.take_error();
  }
  if (auto got = recv_exact(socket.get(), server_ephemeral); !got) return got.take_error();

  auto keys = derive_keys(secret.bytes, ephemeral_public, server_key, server_ephemeral);
  if (!keys) return keys.take_error();
  // A second descriptor lets the sender and the reader each own their half of the socket.
  auto second = duplicate(socket);
  if (!second) return second.take_error();
  // The 8 s receive limit used during the handshake is replaced on both descriptors.
  if (auto s = set_receive_timeout(socket.get(), std::chrono::milliseconds(0)); !s) {
    return s.take_error();
  }
  if (auto s = set_receive_timeout(second->get(), std::chrono::milliseconds(0)); !s) {
    return s.take_error();
  }
  // A server that stops reading must not hold a sender (and the send half's guard) for ever.
  (void)set_send_timeout(socket.get(), std::chrono::milliseconds(15000));
  Halves halves{LinkHalf(std::move(socket), keys->send),
                LinkHalf(std::move(*second), keys->receive)};
  // The halves hold their own copies of the keys, so the ones left in the result are overwritten.
  crypto::wipe(keys->send);
  crypto::wipe(keys->receive);
  return halves;
}

std::vector<std::uint8_t> seal_frame(LinkHalf& half, std::string_view text) {
  // Example: a 10-byte text gives a 30-byte frame whose length field is 26 (10 + 16),
  // little-endian.
  std::vector<std::uint8_t> frame(4 + text.size() + kTag);
  std::uint32_t length = static_cast<std::uint32_t>(text.size() + kTag);
  for (std::size_t i = 0; i < 4; ++i) frame[i] = static_cast<std::uint8_t>(length >> (8 * i));
  std::copy(text.begin(), text.end(), frame.begin() + 4);
  std::span<std::uint8_t> data(frame.data() + 4, text.size());
  // The text is sealed where it lies in the frame, with no associated data, under the current
  // counter's nonce.
  crypto::Tag tag = crypto::seal_detached(half.key, frame_nonce(half.counter), {}, data);
  std::copy(tag.begin(), tag.end(), frame.end() - kTag);
  // Each frame takes the next counter, so no nonce repeats under one key.
  ++half.counter;
  return frame;
}

Result<std::string> open_body(LinkHalf& half, std::vector<std::uint8_t> body) {
  if (body.size() < kTag) return fail("forged or corrupted frame");
  crypto::Tag tag{};
  std::copy(body.end() - kTag, body.end(), tag.begin());
  std::span<std::uint8_t> data(body.data(), body.size() - kTag);
  if (!crypto::open_detached(half.key, frame_nonce(half.counter), {}, data, tag)) {
    return fail("forged or corrupted frame");
  }
  // Only an authenticated frame moves the counter on.
  ++half.counter;
  std::string text(data.begin(), data.end());
  // Checked before any parsing: the JSON reader never sees broken text.
  if (!utf8::valid(text)) return fail("not text");
  return text;
}

std::optional<nlohmann::json> parse_message(std::string_view text) {
  nlohmann::json value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

Result<std::string> write_message(const nlohmann::json& message) {
  try {
    // `dump` throws on a string that is not valid UTF-8, and that throw becomes this error.
    return message.dump();
  } catch (const nlohmann::json::exception&) {
    return fail("the message holds text that is not UTF-8");
  }
}

Status send_text(LinkHalf& half, std::string_view text) {
  if (!half.socket.valid()) return fail("seal");
  std::vector<std::uint8_t> frame = seal_frame(half, text);
  return send_all(half.socket.get(), frame);
}

Result<std::string> read_text(LinkHalf& half) {
  std::array<std::uint8_t, 4> head{};
  if (auto got = recv_exact(half.socket.get(), head); !got) return got.take_error();
  std::uint32_t length =
      static_cast<std::uint32_t>(head[0]) | static_cast<std::uint32_t>(head[1]) << 8 |
      static_cast<std::uint32_t>(head[2]) << 16 | static_cast<std::uint32_t>(head[3]) << 24;
  // The length is checked before allocating, so a header of FF FF FF FF cannot ask for 4 GiB.
  if (length > kMaxFrame) return fail("frame too large");
  std::vector<std::uint8_t> body(length);
  if (auto got = recv_exact(half.socket.get(), body); !got) return got.take_error();
  return open_body(half, std::move(body));
}

}  // namespace nyro::cloud
