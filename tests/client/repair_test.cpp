// Reassembly on the receiving side, end to end from the host's cutting to the bytes handed to
// the decoder: lost chunks rebuilt from parity, and never a wrong frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "client/frame_table.h"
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

}  // namespace
}  // namespace nyro::client
