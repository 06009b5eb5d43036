#include "proto/link.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "proto/byte_order.h"

namespace nyro::proto {
namespace {

constexpr std::size_t kHeader = 9;
constexpr std::size_t kTag = 16;
// Payloads up to this size are sealed in a buffer on the stack.
constexpr std::size_t kStackDatagram = 1400;

crypto::Nonce make_nonce(Role sender, std::uint8_t kind, std::uint64_t counter) {
  crypto::Nonce nonce{};
  nonce[0] = static_cast<std::uint8_t>(sender);
  nonce[1] = kind;
  store_le(nonce.data() + 4, counter);
  return nonce;
}

Role other(Role role) { return role == Role::Host ? Role::Player : Role::Host; }

}  // namespace

std::size_t seal_datagram(const crypto::Key& key, Role sender, std::uint8_t kind,
                          std::uint64_t counter, std::span<const std::uint8_t> payload,
                          std::span<std::uint8_t> out) {
  std::size_t total = payload.size() + kSealOverhead;
  out[0] = kind;
  store_le(out.data() + 1, counter);
  std::span<std::uint8_t> body = out.subspan(kHeader, payload.size());
  if (!payload.empty()) std::memmove(body.data(), payload.data(), payload.size());
  std::array<std::uint8_t, 1> aad{kind};
  crypto::Tag tag = crypto::seal_detached(key, make_nonce(sender, kind, counter), aad, body);
  std::copy(tag.begin(), tag.end(),
            out.begin() + static_cast<std::ptrdiff_t>(kHeader + body.size()));
  return total;
}

crypto::Bytes seal_datagram(const crypto::Key& key, Role sender, std::uint8_t kind,
                            std::uint64_t counter, std::span<const std::uint8_t> payload) {
  crypto::Bytes out(payload.size() + kSealOverhead);
  seal_datagram(key, sender, kind, counter, payload, out);
  return out;
}

std::optional<Opened> open_datagram(const crypto::Key& key, Role sender,
                                    std::span<std::uint8_t> datagram) {
  if (datagram.size() < kSealOverhead) return std::nullopt;
  Opened opened;
  opened.kind = datagram[0];
  opened.counter = load_le<std::uint64_t>(datagram.data() + 1);
  std::span<std::uint8_t> body = datagram.subspan(kHeader, datagram.size() - kSealOverhead);
  crypto::Tag tag{};
  std::copy_n(datagram.end() - kTag, kTag, tag.begin());
  std::array<std::uint8_t, 1> aad{opened.kind};
  if (!crypto::open_detached(key, make_nonce(sender, opened.kind, opened.counter), aad, body,
                             tag)) {
    return std::nullopt;
  }
  opened.payload = body;
  return opened;
}

Link::Link(Socket socket, SocketAddress peer, const crypto::Key& key, Role role)
    : socket_(std::move(socket)), peer_(peer), key_(key), role_(role) {}

Link::~Link() { crypto::wipe(key_); }

Result<std::shared_ptr<Link>> Link::make(const Socket& socket, const SocketAddress& peer,
                                         const crypto::Key& key, Role role) {
  auto copy = socket.duplicate();
  if (!copy) return copy.context("cannot duplicate the session socket");
  return std::make_shared<Link>(std::move(*copy), peer, key, role);
}

void Link::send(std::uint8_t kind, std::span<const std::uint8_t> payload) {
  std::uint64_t counter = counter_.fetch_add(1, std::memory_order_relaxed);
  std::size_t total = payload.size() + kSealOverhead;
  if (total <= kStackDatagram) {
    std::array<std::uint8_t, kStackDatagram> buffer;
    seal_datagram(key_, role_, kind, counter, payload, buffer);
    (void)socket_.send_to(std::span(buffer.data(), total), peer_);
  } else {
    crypto::Bytes buffer = seal_datagram(key_, role_, kind, counter, payload);
    (void)socket_.send_to(buffer, peer_);
  }
}

void Link::send_many(std::uint8_t kind, std::span<const std::span<const std::uint8_t>> payloads) {
  if (payloads.empty()) return;
  std::size_t total = 0;
  for (const auto& p : payloads) total += p.size() + kSealOverhead;
  crypto::Bytes sealed(total);
  std::vector<std::span<const std::uint8_t>> datagrams;
  datagrams.reserve(payloads.size());
  std::uint64_t counter = counter_.fetch_add(payloads.size(), std::memory_order_relaxed);
  std::size_t at = 0;
  for (const auto& p : payloads) {
    const std::span<std::uint8_t> out(sealed.data() + at, p.size() + kSealOverhead);
    seal_datagram(key_, role_, kind, counter++, p, out);
    datagrams.push_back(out);
    at += out.size();
  }
  (void)socket_.send_many(datagrams, peer_);
}

std::optional<Opened> Link::open(std::span<std::uint8_t> datagram) const {
  return open_datagram(key_, other(role_), datagram);
}

std::optional<Opened> open_from_guest(const Link& link, std::uint64_t& last_counter,
                                      std::span<std::uint8_t> datagram) {
  auto opened = link.open(datagram);
  if (!opened || opened->counter <= last_counter) return std::nullopt;
  last_counter = opened->counter;
  return opened;
}

std::optional<Opened> open_from_host(const Link& link, const SocketAddress& from,
                                     std::span<std::uint8_t> datagram) {
  if (!(from == link.peer())) return std::nullopt;
  return link.open(datagram);
}

}  // namespace nyro::proto
