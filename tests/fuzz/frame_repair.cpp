// The player's frame table, assembly and parity repair.
// Mode 0: a frame cut by the host's own cutter with parity, one chunk of every parity group
// dropped, the rest delivered in an order the input picks: the frame must be rebuilt exactly.
// Mode 1: any sequence of chunk payloads: the table keeps its bounds, decodes frames in rising
// order and hands the decoder no more bytes than the frame's chunks hold.
// fuzz-links: nyro_client
#include <algorithm>
#include <optional>
#include <vector>

#include "client/receive/frame_table.h"
#include "fuzz/check.h"
#include "proto/parity.h"

namespace {

using nyro::client::Assembly;
using nyro::client::FrameTable;
using nyro::fuzz::Input;
using Bytes = std::vector<std::uint8_t>;

class StillClock final : public nyro::Clock {
 public:
  time_point now() const override { return time_point(std::chrono::hours(1)); }
};

FrameTable::Taken add(FrameTable& table, std::span<const std::uint8_t> payload) {
  if (nyro::client::is_parity_chunk(payload)) {
    auto parity = nyro::proto::ParityChunk::parse(payload);
    return parity ? table.add(*parity) : FrameTable::Taken::ignored;
  }
  auto data = nyro::proto::VideoChunk::parse(payload);
  return data ? table.add(*data) : FrameTable::Taken::ignored;
}

void rebuild(Input& in) {
  const bool keyframe = in.flag();
  const std::size_t length = in.number<std::uint16_t>() % (80 * 1200) + 1;
  Bytes frame(length);
  std::uint32_t x = in.number<std::uint32_t>() | 1;
  for (auto& b : frame) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  std::vector<Bytes> data, parity;
  Bytes buffer;
  nyro::proto::cut_frame(
      7, keyframe ? nyro::proto::ChunkFlags::Keyframe : 0, 99, frame, true, buffer,
      [&](std::span<const std::uint8_t> p) {
        (nyro::client::is_parity_chunk(p) ? parity : data).emplace_back(p.begin(), p.end());
      });
  const std::size_t stride = parity.size();
  FUZZ_CHECK(stride ==
             nyro::proto::parity_stride(static_cast<std::uint16_t>(data.size()), keyframe));
  // One loss per group, at the member the input picks.
  std::vector<const Bytes*> arrivals;
  std::vector<bool> lost(data.size(), false);
  for (std::size_t g = 0; g < stride; ++g) {
    std::size_t members = (data.size() - g + stride - 1) / stride;
    lost[g + stride * (in.byte() % members)] = true;
  }
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (!lost[i]) arrivals.push_back(&data[i]);
  }
  for (const auto& p : parity) arrivals.push_back(&p);
  for (std::size_t i = arrivals.size(); i > 1; --i) {
    std::swap(arrivals[i - 1], arrivals[in.number<std::uint16_t>() % i]);
  }

  StillClock clock;
  FrameTable table(clock);
  // Keyframe 6 goes first, so that a delta frame 7 is next in line.
  nyro::proto::cut_frame(6, nyro::proto::ChunkFlags::Keyframe, 98, Bytes{1}, false, buffer,
                         [&](std::span<const std::uint8_t> p) {
                           FUZZ_CHECK(add(table, p) == FrameTable::Taken::completed);
                         });
  table.after_completion([](std::uint32_t, const Assembly&) { return true; });
  FUZZ_CHECK(table.last_decoded() == 6u && !table.waiting_for_keyframe());
  std::optional<Bytes> decoded;
  for (const Bytes* p : arrivals) {
    FUZZ_CHECK(!decoded);
    if (add(table, *p) != FrameTable::Taken::completed) continue;
    table.after_completion([&](std::uint32_t number, const Assembly& a) {
      FUZZ_CHECK(number == 7);
      decoded = Bytes(a.encoded().begin(), a.encoded().end());
      return true;
    });
  }
  FUZZ_CHECK(decoded && *decoded == frame);
  FUZZ_CHECK(table.repaired() == stride);
}

void sequence(Input& in) {
  StillClock clock;
  FrameTable table(clock);
  std::optional<std::uint32_t> last;
  Bytes payload;
  while (!in.empty()) {
    // A chunk header from the input, then its body: zeros unless the input goes on.
    const std::size_t body = in.flag() ? nyro::proto::ParityChunk::kSize - 17 : in.byte() * 5 + 1;
    const bool big = in.byte() == 0xFF;
    auto head = in.take(17);
    payload.assign(17 + body, 0);
    std::copy(head.begin(), head.end(), payload.begin());
    // Frames of up to 65,535 chunks (78 MB) are allowed but slow to make: only now and then.
    if (!big) payload[7] &= 0x07;
    auto more = in.take(std::min<std::size_t>(in.byte(), body));
    std::copy(more.begin(), more.end(), payload.begin() + 17);
    auto taken = add(table, payload);
    FUZZ_CHECK(table.size() <= FrameTable::kMaxFrames);
    FUZZ_CHECK(table.bytes() <= FrameTable::kMaxBytes);
    if (taken != FrameTable::Taken::completed) continue;
    table.after_completion([&](std::uint32_t number, const Assembly& a) {
      FUZZ_CHECK(!last || number > *last);
      FUZZ_CHECK(a.complete() && a.encoded().size() <= a.count() * nyro::proto::kChunkBytes);
      FUZZ_CHECK(a.encoded().size() > (a.count() - 1) * nyro::proto::kChunkBytes);
      last = number;
      return true;
    });
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  if (in.byte() % 2 == 0) {
    rebuild(in);
  } else {
    sequence(in);
  }
  return 0;
}
