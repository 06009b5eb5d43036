// Every sealed message payload the roles read, and the sealed-datagram opener.
// The first byte picks what is read; the rest is the payload or datagram.
// Properties: a payload that parses encodes back to the bytes it was read from (as far as the
// reader reads), and a datagram opens only when it was sealed with the key and direction tried.
#include <array>
#include <vector>

#include "fuzz/check.h"
#include "proto/byte_order.h"
#include "proto/link.h"
#include "proto/messages.h"

namespace {

using namespace nyro::proto;
using nyro::fuzz::Input;
using nyro::fuzz::same_bytes;

std::span<const std::uint8_t> prefix(std::span<const std::uint8_t> bytes, std::size_t n) {
  return bytes.first(n);
}

void chunk(std::span<const std::uint8_t> payload) {
  if (auto video = VideoChunk::parse(payload)) {
    FUZZ_CHECK(video->header.count >= 1 && video->header.index < video->header.count);
    std::vector<std::uint8_t> out(video->size());
    video->write(out);
    FUZZ_CHECK(same_bytes(out, payload));
  }
  if (auto parity = ParityChunk::parse(payload)) {
    FUZZ_CHECK(parity->stride >= 1 && parity->stride <= parity->header.count);
    FUZZ_CHECK(parity->header.index < parity->stride);
    std::vector<std::uint8_t> out(ParityChunk::kSize);
    parity->write(out);
    FUZZ_CHECK(same_bytes(out, payload));
  }
  // A payload is one or the other, never both.
  FUZZ_CHECK(!(VideoChunk::parse(payload) && ParityChunk::parse(payload)));
}

void fixed_size(std::uint8_t which, std::span<const std::uint8_t> payload) {
  switch (which % 5) {
    case 0:
      if (auto m = Ping::parse(payload))
        FUZZ_CHECK(same_bytes(m->encode(), prefix(payload, 8)));
      else
        FUZZ_CHECK(payload.size() < Ping::kSize);
      break;
    case 1:
      if (auto m = Pong::parse(payload))
        FUZZ_CHECK(same_bytes(m->encode(), prefix(payload, 16)));
      else
        FUZZ_CHECK(payload.size() < Pong::kSize);
      break;
    case 2:
      if (auto m = Rumble::parse(payload))
        FUZZ_CHECK(same_bytes(m->encode(), prefix(payload, 3)));
      else
        FUZZ_CHECK(payload.size() < Rumble::kSize);
      break;
    case 3:
      if (auto m = RateRequest::parse(payload)) {
        FUZZ_CHECK(same_bytes(m->encode(), prefix(payload, 4)));
        FUZZ_CHECK(m->clamped_kbps() >= stream_bounds::kRateRequestKbps.low &&
                   m->clamped_kbps() <= stream_bounds::kRateRequestKbps.high);
      }
      break;
    case 4:
      if (auto m = PadState::parse(payload)) {
        auto out = m->encode();
        // Presence reads any non-zero byte as connected and writes it back as 1.
        std::array<std::uint8_t, PadState::kSize> expected{};
        std::copy_n(payload.begin(), PadState::kSize, expected.begin());
        expected[1] = expected[1] != 0 ? 1 : 0;
        FUZZ_CHECK(out == expected);
        FUZZ_CHECK(PadState::parse(out) == m);
      }
      break;
  }
}

void input(std::span<const std::uint8_t> payload) {
  auto packet = InputPacket::parse(payload);
  if (!packet) {
    FUZZ_CHECK(payload.size() < InputPacket::kMinSize);
    return;
  }
  const std::size_t n = packet->records.size();
  FUZZ_CHECK(n <= payload[0] && 1 + n * InputPacket::kRecordSize <= payload.size());
  auto out = packet->encode();
  FUZZ_CHECK(out[0] == n);
  FUZZ_CHECK(
      same_bytes(std::span(out).subspan(1), payload.subspan(1, n * InputPacket::kRecordSize)));
}

void audio(std::span<const std::uint8_t> payload) {
  auto chunk = AudioChunk::parse(payload);
  if (!chunk) {
    FUZZ_CHECK(payload.size() < AudioChunk::kMinSize);
    return;
  }
  std::vector<std::int16_t> samples(chunk->sample_count());
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = chunk->sample(i);
  auto out = AudioChunk::encode(chunk->sequence, chunk->rate, samples);
  // The channel byte is always written as 2; everything else comes back as read.
  FUZZ_CHECK(out.size() == AudioChunk::kHeaderSize + chunk->sample_bytes.size());
  FUZZ_CHECK(same_bytes(std::span(out).first(8), payload.first(8)));
  FUZZ_CHECK(same_bytes(std::span(out).subspan(AudioChunk::kHeaderSize), chunk->sample_bytes));
}

void cursor(std::span<const std::uint8_t> payload) {
  auto shape = CursorShape::parse(payload);
  if (!shape) {
    // Refused only when too short, or when it asks for a side larger than any cursor.
    const bool oversized = payload.size() >= CursorShape::kHeaderSize &&
                           (load_le<std::uint16_t>(&payload[5]) > CursorShape::kMaxSide ||
                            load_le<std::uint16_t>(&payload[7]) > CursorShape::kMaxSide);
    FUZZ_CHECK(payload.size() < CursorShape::kHeaderSize || oversized);
    return;
  }
  FUZZ_CHECK(shape->pixels.size() <= std::size_t{4} * shape->width * shape->height);
  auto out = shape->encode();
  std::vector<std::uint8_t> expected(payload.begin(),
                                     payload.begin() + static_cast<std::ptrdiff_t>(out.size()));
  expected[0] = expected[0] != 0 ? 1 : 0;
  expected[11] = expected[12] = 0;  // the reserved field is written as zero
  FUZZ_CHECK(same_bytes(out, expected));
}

void opener(Input& in) {
  nyro::crypto::Key key{};
  key.fill(0x5a);
  const Role sender = in.flag() ? Role::Host : Role::Player;
  const std::uint8_t kind = in.byte();
  const auto counter = in.number<std::uint64_t>();
  const std::uint8_t flip = in.byte();
  auto payload = in.rest();

  // A sealed payload opens to itself under the same key and direction, and to nothing under
  // the other direction or with any byte changed.
  auto sealed = seal_datagram(key, sender, kind, counter, payload);
  FUZZ_CHECK(sealed.size() == payload.size() + kSealOverhead);
  auto copy = sealed;
  auto opened = open_datagram(key, sender, copy);
  FUZZ_CHECK(opened && opened->kind == kind && opened->counter == counter);
  FUZZ_CHECK(same_bytes(opened->payload, payload));
  copy = sealed;
  const Role other = sender == Role::Host ? Role::Player : Role::Host;
  FUZZ_CHECK(!open_datagram(key, other, copy));
  copy = sealed;
  copy[flip % copy.size()] ^= static_cast<std::uint8_t>(1u << (flip % 8));
  FUZZ_CHECK(!open_datagram(key, sender, copy));

  // The raw bytes as a datagram: short or forged, it never opens.
  std::vector<std::uint8_t> raw(payload.begin(), payload.end());
  FUZZ_CHECK(!open_datagram(key, sender, raw));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  const std::uint8_t which = in.byte();
  switch (which % 6) {
    case 0:
      chunk(in.rest());
      break;
    case 1:
      fixed_size(in.byte(), in.rest());
      break;
    case 2:
      input(in.rest());
      break;
    case 3:
      audio(in.rest());
      break;
    case 4:
      cursor(in.rest());
      break;
    case 5:
      opener(in);
      break;
  }
  return 0;
}
