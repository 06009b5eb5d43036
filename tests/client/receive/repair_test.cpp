// Reassembly on the receiving side, end to end from the host's cutting to the bytes handed to
// the decoder: lost chunks rebuilt from parity, and never a wrong frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "client/receive/frame_table.h"
#include "proto/parity.h"
#include "support/fake_clock.h"
#include "support/seeded_bytes.h"

namespace nyro::client {
namespace {

using Bytes = std::vector<std::uint8_t>;

using test::seeded_bytes;

struct Cut {
  std::vector<Bytes> data;    // data chunk payloads, by index
  std::vector<Bytes> parity;  // parity chunk payloads, by group
};

Cut cut(const Bytes& frame, bool keyframe, std::uint32_t number = 5) {
  Cut out;
  Bytes buffer;
  std::uint8_t flags = keyframe ? proto::ChunkFlags::Keyframe : 0;
  proto::cut_frame(number, flags, 1000, frame, true, buffer, [&](std::span<const std::uint8_t> p) {
    Bytes copy(p.begin(), p.end());
    (is_parity_chunk(p) ? out.parity : out.data).push_back(std::move(copy));
  });
  return out;
}

// Feeds payloads of frame 5 in the given order into a table that has just decoded keyframe 4,
// and returns frame 5 as handed to the decoder, if it was.
std::optional<Bytes> reassemble(const std::vector<const Bytes*>& arrivals) {
  test::FakeClock clock;
  FrameTable table(clock);
  std::optional<Bytes> decoded;
  auto decode = [&](std::uint32_t number, const Assembly& frame) {
    if (number == 5) decoded = Bytes(frame.encoded().begin(), frame.encoded().end());
    return true;
  };
  Cut before = cut(Bytes{1, 2, 3}, true, 4);
  EXPECT_EQ(table.add(*proto::VideoChunk::parse(before.data[0])), FrameTable::Taken::completed);
  table.after_completion(decode);
  EXPECT_EQ(table.last_decoded(), 4u);
  for (const Bytes* payload : arrivals) {
    FrameTable::Taken taken;
    if (is_parity_chunk(*payload)) {
      taken = table.add(*proto::ParityChunk::parse(*payload));
    } else {
      taken = table.add(*proto::VideoChunk::parse(*payload));
    }
    if (taken == FrameTable::Taken::completed) table.after_completion(decode);
  }
  return decoded;
}

// Every choice of one lost chunk per parity group, for each index of each group in turn.
void for_each_loss_pattern(std::size_t count, std::size_t stride,
                           const std::function<void(const std::vector<std::size_t>&)>& visit) {
  std::vector<std::vector<std::size_t>> groups(stride);
  for (std::size_t i = 0; i < count; ++i) groups[i % stride].push_back(i);
  std::vector<std::size_t> pick(stride, 0);
  for (;;) {
    std::vector<std::size_t> lost;
    for (std::size_t g = 0; g < stride; ++g) lost.push_back(groups[g][pick[g]]);
    visit(lost);
    std::size_t g = 0;
    while (g < stride && ++pick[g] == groups[g].size()) pick[g++] = 0;
    if (g == stride) return;
  }
}

TEST(Repair, EveryWayOfLosingOneChunkPerGroupRebuildsTheFrame) {
  struct Case {
    std::size_t length;
    bool keyframe;
  } cases[] = {
      {1, true},
      {1200, false},
      {1201, false},
      {5 * 1200, true},
      {9 * 1200 - 7, true},
      {10 * 1200, false},
      {10 * 1200 - 1199, true},
      {17 * 1200 - 600, false},
      {17 * 1200 - 600, true},
  };
  for (const auto& c : cases) {
    Bytes frame = seeded_bytes(c.length, static_cast<std::uint32_t>(c.length));
    Cut chunks = cut(frame, c.keyframe);
    std::size_t count = chunks.data.size();
    std::size_t stride = chunks.parity.size();
    int patterns = 0;
    for_each_loss_pattern(count, stride, [&](const std::vector<std::size_t>& lost) {
      ++patterns;
      std::vector<const Bytes*> kept;
      for (std::size_t i = 0; i < count; ++i) {
        if (std::find(lost.begin(), lost.end(), i) == lost.end()) kept.push_back(&chunks.data[i]);
      }
      std::vector<const Bytes*> parity;
      for (const auto& p : chunks.parity) parity.push_back(&p);
      // Parity after the data (as sent), before it, and everything in reverse.
      std::vector<const Bytes*> after = kept;
      after.insert(after.end(), parity.begin(), parity.end());
      std::vector<const Bytes*> before = parity;
      before.insert(before.end(), kept.begin(), kept.end());
      std::vector<const Bytes*> reversed(after.rbegin(), after.rend());
      for (const auto* order : {&after, &before, &reversed}) {
        auto decoded = reassemble(*order);
        ASSERT_TRUE(decoded) << "length " << c.length << " lost " << lost.front();
        ASSERT_EQ(*decoded, frame) << "length " << c.length << " lost " << lost.front();
      }
    });
    EXPECT_GT(patterns, 0);
  }
}

TEST(Repair, ShuffledArrivalWithOneLossPerGroup) {
  std::mt19937 rng(11);
  for (int round = 0; round < 200; ++round) {
    std::size_t length = 1 + rng() % (40 * 1200);
    bool keyframe = rng() % 2;
    Bytes frame = seeded_bytes(length, rng());
    Cut chunks = cut(frame, keyframe);
    std::size_t stride = chunks.parity.size();
    std::vector<const Bytes*> arrivals;
    std::vector<bool> lost_in_group(stride, false);
    std::vector<std::size_t> order(chunks.data.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    for (std::size_t i : order) {
      if (!lost_in_group[i % stride]) {
        lost_in_group[i % stride] = true;  // the first of each group in the shuffled order is lost
        continue;
      }
      arrivals.push_back(&chunks.data[i]);
    }
    for (const auto& p : chunks.parity) arrivals.push_back(&p);
    std::shuffle(arrivals.begin(), arrivals.end(), rng);
    auto decoded = reassemble(arrivals);
    ASSERT_TRUE(decoded) << "round " << round;
    ASSERT_EQ(*decoded, frame) << "round " << round;
  }
}

TEST(Repair, TwoLossesInOneGroupNeverGiveAFrame) {
  struct Case {
    std::size_t length;
    bool keyframe;
  } cases[] = {{2 * 1200, false}, {9 * 1200 - 5, true}, {10 * 1200, false}, {17 * 1200 - 1, true}};
  for (const auto& c : cases) {
    Bytes frame = seeded_bytes(c.length, 3);
    Cut chunks = cut(frame, c.keyframe);
    std::size_t count = chunks.data.size();
    std::size_t stride = chunks.parity.size();
    // Every pair of chunks of one group, the other groups whole.
    for (std::size_t a = 0; a < count; ++a) {
      for (std::size_t b = a + stride; b < count; b += stride) {
        std::vector<const Bytes*> arrivals;
        for (std::size_t i = 0; i < count; ++i) {
          if (i != a && i != b) arrivals.push_back(&chunks.data[i]);
        }
        for (const auto& p : chunks.parity) arrivals.push_back(&p);
        EXPECT_FALSE(reassemble(arrivals)) << c.length << " lost " << a << "," << b;
      }
    }
  }
}

TEST(Repair, LostLastChunkNeedsTheFrameLength) {
  // A keyframe of 3 chunks: one parity group holding all three.
  Bytes frame = seeded_bytes(2 * 1200 + 10, 9);
  Cut chunks = cut(frame, true);
  ASSERT_EQ(chunks.parity.size(), 1u);
  // The parity chunk claims a length whose last chunk would be empty: nothing is rebuilt.
  Bytes bad = chunks.parity[0];
  std::uint32_t wrong = 2 * 1200;
  for (int i = 0; i < 4; ++i) bad[17 + i] = static_cast<std::uint8_t>(wrong >> (8 * i));
  EXPECT_FALSE(reassemble({&chunks.data[0], &chunks.data[1], &bad}));
  auto decoded = reassemble({&chunks.data[0], &chunks.data[1], &chunks.parity[0]});
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->size(), frame.size());
  EXPECT_EQ(*decoded, frame);
}

// A parity chunk built by hand: frame, group, count, stride, frame length and its 1200 bytes.
Bytes parity_payload(std::uint32_t frame, std::uint16_t group, std::uint16_t count,
                     std::uint16_t stride, std::uint32_t length,
                     std::span<const std::uint8_t> xor_bytes) {
  Bytes out(proto::ParityChunk::kSize);
  proto::ParityChunk{
      {frame, group, count, proto::ChunkFlags::Keyframe | proto::ChunkFlags::Parity, 0},
      length,
      stride,
      xor_bytes}
      .write(out);
  return out;
}

// A host may send as many parity chunks as a frame has chunks. Each one used to re-run repair
// over every parity chunk held, which made one such frame cost the receive thread tens of
// seconds; the whole frame must cost time linear in its chunks.
TEST(Repair, AFrameOfManyParityChunksTakesLinearTime) {
  constexpr std::uint16_t kCount = 65535;
  const Bytes frame = seeded_bytes(std::size_t{kCount} * 1200, 3);
  const auto length = static_cast<std::uint32_t>(frame.size());
  auto slot = [&](std::uint16_t i) {
    return std::span(frame).subspan(std::size_t{i} * 1200, 1200);
  };
  // Delivers one payload per chunk index to a fresh table; returns the time taken and the
  // frame as decoded.
  auto deliver = [&](auto payload_of) {
    test::FakeClock clock;
    FrameTable table(clock);
    std::optional<Bytes> decoded;
    const auto started = std::chrono::steady_clock::now();
    for (std::uint16_t i = 0; i < kCount; ++i) {
      Bytes payload = payload_of(i);
      auto taken = is_parity_chunk(payload) ? table.add(*proto::ParityChunk::parse(payload))
                                            : table.add(*proto::VideoChunk::parse(payload));
      if (taken != FrameTable::Taken::completed) continue;
      table.after_completion([&](std::uint32_t, const Assembly& a) {
        decoded = Bytes(a.encoded().begin(), a.encoded().end());
        return true;
      });
    }
    return std::pair(std::chrono::steady_clock::now() - started, decoded);
  };
  // The frame's own chunks: the measure of linear work in this build.
  auto [plain, plain_frame] = deliver([&](std::uint16_t i) {
    Bytes p(17 + 1200);
    proto::VideoChunk{{1, i, kCount, proto::ChunkFlags::Keyframe, 0}, slot(i)}.write(p);
    return p;
  });
  ASSERT_TRUE(plain_frame && *plain_frame == frame);
  // Stride = count: every group is one chunk, so every parity chunk rebuilds its chunk alone.
  auto [repaired, repaired_frame] = deliver(
      [&](std::uint16_t g) { return parity_payload(1, g, kCount, kCount, length, slot(g)); });
  ASSERT_TRUE(repaired_frame);
  EXPECT_TRUE(*repaired_frame == frame);
  // Rebuilding costs about what the plain delivery costs (both are mostly copying 78 MB); the
  // quadratic way cost well over ten times as much.
  EXPECT_LT(repaired, 5 * plain + std::chrono::seconds(1))
      << std::chrono::duration<double>(repaired).count() << " s against "
      << std::chrono::duration<double>(plain).count() << " s";
}

// Parity copies count against the table's memory bound: past it they are ignored, not kept.
TEST(Repair, ParityCopiesCountAgainstTheMemoryBound) {
  constexpr std::uint16_t kCount = 65535, kStride = 32768;  // groups of two, all missing
  test::FakeClock clock;
  FrameTable table(clock);
  const Bytes zeros(1200, 0);
  std::size_t taken = 0, ignored = 0;
  for (std::uint16_t g = 0; g < kStride - 1; ++g) {
    auto payload = parity_payload(1, g, kCount, kStride, std::uint32_t{kCount} * 1200, zeros);
    auto result = table.add(*proto::ParityChunk::parse(payload));
    (result == FrameTable::Taken::ignored ? ignored : taken) += 1;
    ASSERT_LE(table.bytes(), FrameTable::kMaxBytes) << g;
  }
  EXPECT_TRUE(table.holds(1));
  EXPECT_GT(taken, 10000u);
  EXPECT_GT(ignored, 10000u);
  // An older frame makes way for the newest frame's parity.
  test::FakeClock clock2;
  FrameTable two(clock2);
  auto chunk = [](std::uint32_t frame, std::uint16_t count) {
    Bytes p(17 + 1200, 1);
    proto::ChunkHeader{frame, 0, count, proto::ChunkFlags::Keyframe, 0}.write(p);
    return p;
  };
  ASSERT_EQ(two.add(*proto::VideoChunk::parse(chunk(1, 40000))), FrameTable::Taken::taken);
  ASSERT_EQ(two.add(*proto::VideoChunk::parse(chunk(2, 40000))), FrameTable::Taken::taken);
  for (std::uint16_t g = 0; g < 20000 && two.holds(1); ++g) {
    auto payload = parity_payload(2, g, 40000, 20000, 40000u * 1200, zeros);
    ASSERT_NE(two.add(*proto::ParityChunk::parse(payload)), FrameTable::Taken::ignored) << g;
  }
  EXPECT_FALSE(two.holds(1));
  EXPECT_EQ(two.lost(), 1u);
  EXPECT_LE(two.bytes(), FrameTable::kMaxBytes);
}

// The groups of a frame are those of its first parity chunk: a parity chunk with another
// stride or frame length would rebuild chunks from the wrong members, so it is ignored.
TEST(Repair, ParityOfAnotherCutIsIgnored) {
  Bytes frame = seeded_bytes(10 * 1200, 4);
  Cut chunks = cut(frame, false);  // stride 2
  ASSERT_EQ(chunks.parity.size(), 2u);
  // Zeros claimed as group 1 under stride 5 ({1, 6}): taken, they would make chunk 1 a copy
  // of chunk 6 and hand a wrong frame to the decoder.
  const Bytes zeros(1200, 0);
  Bytes restrided = parity_payload(5, 1, 10, 5, 10 * 1200, zeros);
  // Chunk 1 lost: only the genuine parity of group 1 may rebuild it.
  std::vector<const Bytes*> forged = {&chunks.parity[0], &restrided};
  for (std::size_t i = 0; i < 10; ++i) {
    if (i != 1) forged.push_back(&chunks.data[i]);
  }
  EXPECT_FALSE(reassemble(forged));
  forged.push_back(&chunks.parity[1]);
  auto decoded = reassemble(forged);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, frame);
}

}  // namespace
}  // namespace nyro::client
