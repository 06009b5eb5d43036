#include "proto/handshake.h"

#include <algorithm>

#include "core/utf8.h"
#include "proto/byte_order.h"
#include "proto/packet_kind.h"

namespace nyro::proto {
namespace {

void put_head(crypto::Bytes& out, PacketKind kind) {
  out.push_back(kind_byte(kind));
  out.insert(out.end(), kMagic.begin(), kMagic.end());
}

bool has_head(std::span<const std::uint8_t> d, PacketKind kind, std::size_t min_size) {
  return d.size() >= min_size && d.size() >= 5 && d[0] == kind_byte(kind) &&
         std::equal(kMagic.begin(), kMagic.end(), d.begin() + 1);
}

template <class T>
void append_le(crypto::Bytes& out, T value) {
  std::uint8_t bytes[sizeof(T)];
  store_le(bytes, value);
  out.insert(out.end(), bytes, bytes + sizeof(T));
}

std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

crypto::Bytes Hello::encode() const {
  crypto::Bytes out;
  out.reserve(kMinSize + kMaxName);
  put_head(out, PacketKind::Hello);
  append_le(out, token);
  out.push_back(static_cast<std::uint8_t>((hevc ? 1 : 0) | (full_color ? 2 : 0)));
  append_le(out, width);
  append_le(out, height);
  append_le(out, fps);
  append_le(out, kbps);
  out.insert(out.end(), client_nonce.begin(), client_nonce.end());
  out.insert(out.end(), tag.begin(), tag.end());
  std::string_view cut = utf8::prefix(name, kMaxName);
  out.insert(out.end(), cut.begin(), cut.end());
  return out;
}

std::optional<Hello> Hello::parse(std::span<const std::uint8_t> d) {
  if (!has_head(d, PacketKind::Hello, kMinSize)) return std::nullopt;
  Hello hello;
  hello.token = load_le<std::uint64_t>(&d[5]);
  hello.hevc = d[13] & 1;
  hello.full_color = d[13] & 2;
  hello.width = load_le<std::uint16_t>(&d[14]);
  hello.height = load_le<std::uint16_t>(&d[16]);
  hello.fps = load_le<std::uint16_t>(&d[18]);
  hello.kbps = load_le<std::uint32_t>(&d[20]);
  std::copy_n(&d[24], 16, hello.client_nonce.begin());
  std::copy_n(&d[40], 16, hello.tag.begin());
  hello.name = utf8::lossy(as_text(d.subspan(kMinSize, std::min(d.size() - kMinSize, kMaxName))));
  return hello;
}

HelloStatus HelloStatus::refusal(AdmitStatus status, std::uint64_t host_id) {
  HelloStatus reply;
  reply.status = status;
  reply.host_id = host_id;
  return reply;
}

std::array<std::uint8_t, HelloStatus::kSize> HelloStatus::encode() const {
  std::array<std::uint8_t, kSize> out{};
  out[0] = kind_byte(PacketKind::HelloStatus);
  out[1] = static_cast<std::uint8_t>(status);
  store_le(&out[2], width);
  store_le(&out[4], height);
  store_le(&out[6], fps);
  std::copy(host_nonce.begin(), host_nonce.end(), &out[8]);
  store_le(&out[24], host_id);
  return out;
}

std::optional<HelloStatus> HelloStatus::parse(std::span<const std::uint8_t> d) {
  if (d.size() < kSize || d[0] != kind_byte(PacketKind::HelloStatus) || d[1] > 4) {
    return std::nullopt;
  }
  HelloStatus reply;
  reply.status = static_cast<AdmitStatus>(d[1]);
  reply.width = load_le<std::uint16_t>(&d[2]);
  reply.height = load_le<std::uint16_t>(&d[4]);
  reply.fps = load_le<std::uint16_t>(&d[6]);
  std::copy_n(&d[8], 16, reply.host_nonce.begin());
  reply.host_id = load_le<std::uint64_t>(&d[24]);
  return reply;
}

std::array<std::uint8_t, DiscoveryProbe::kSize> DiscoveryProbe::encode() {
  return {kind_byte(PacketKind::DiscoveryProbe), kMagic[0], kMagic[1], kMagic[2], kMagic[3]};
}

bool DiscoveryProbe::matches(std::span<const std::uint8_t> d) {
  return has_head(d, PacketKind::DiscoveryProbe, kSize);
}

crypto::Bytes DiscoveryAnswer::encode() const {
  crypto::Bytes out;
  out.reserve(kMinSize + name.size());
  put_head(out, PacketKind::DiscoveryAnswer);
  append_le(out, host_id);
  out.insert(out.end(), name.begin(), name.end());
  return out;
}

std::optional<DiscoveryAnswer> DiscoveryAnswer::parse(std::span<const std::uint8_t> d) {
  if (!has_head(d, PacketKind::DiscoveryAnswer, kMinSize)) return std::nullopt;
  DiscoveryAnswer answer;
  answer.host_id = load_le<std::uint64_t>(&d[5]);
  answer.name = utf8::lossy(as_text(d.subspan(kMinSize)));
  return answer;
}

crypto::Bytes PairRequest::encode() const {
  crypto::Bytes out;
  out.reserve(13 + message.size());
  put_head(out, PacketKind::PairRequest);
  append_le(out, token);
  out.insert(out.end(), message.begin(), message.end());
  return out;
}

std::optional<PairRequest> PairRequest::parse(std::span<const std::uint8_t> d) {
  if (!has_head(d, PacketKind::PairRequest, kMinSize)) return std::nullopt;
  PairRequest request;
  request.token = load_le<std::uint64_t>(&d[5]);
  request.message.assign(d.begin() + 13, d.end());
  return request;
}

crypto::Bytes PairAnswer::encode() const {
  crypto::Bytes out;
  out.reserve(1 + message.size());
  out.push_back(kind_byte(PacketKind::PairAnswer));
  out.insert(out.end(), message.begin(), message.end());
  return out;
}

std::optional<PairAnswer> PairAnswer::parse(std::span<const std::uint8_t> d) {
  if (d.size() < kMinSize || d[0] != kind_byte(PacketKind::PairAnswer)) return std::nullopt;
  PairAnswer answer;
  answer.message.assign(d.begin() + 1, d.end());
  return answer;
}

}  // namespace nyro::proto
