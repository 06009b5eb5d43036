/*
 * Checks how cut_frame splits an encoded frame into data chunks of at most 1200 bytes behind a
 * 17-byte header. On request it also adds one parity chunk per group, carrying the xor of the
 * group's chunks, the frame length and the stride. The sizing helpers chunk_count, parity_stride
 * and parity_group are checked on their own with worked values. Assembly plays the receiving side:
 * it places each data chunk at index * 1200, keeps parity chunks by group and calls repair_group
 * to rebuild a missing chunk, so the loss tests can drop chunks and compare the result with the
 * original bytes.
 */
#include "proto/parity.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "support/seeded_bytes.h"

namespace nyro::proto {
namespace {

using Bytes = std::vector<std::uint8_t>;

using test::seeded_bytes;

// Every payload cut_frame emits, copied out.
std::vector<Bytes> cut(const Bytes& data, std::uint8_t flags, bool parity, std::uint32_t frame = 7,
                       std::uint64_t capture = 123456789) {
  std::vector<Bytes> out;
  Bytes buffer;
  cut_frame(frame, flags, capture, data, parity, buffer,
            [&](std::span<const std::uint8_t> p) { out.emplace_back(p.begin(), p.end()); });
  return out;
}

// Rounds length / 1200 up, with 0 still giving one chunk; past 65535 chunks there is no count.
TEST(Parity, ChunkCounts) {
  struct Case {
    std::size_t length;
    std::optional<std::uint16_t> count;
  } cases[] = {
      {0, 1},
      {1, 1},
      {1200, 1},
      {1201, 2},
      {2400, 2},
      {2401, 3},
      {65535u * 1200, 65535},
      {65535u * 1200 + 1, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(chunk_count(c.length), c.count) << c.length;
}

TEST(Parity, StridesAndGroups) {
  struct Case {
    std::uint16_t count;
    bool keyframe;
    std::uint16_t stride;
  } cases[] = {
      {1, true, 1},  {4, true, 1},  {5, true, 2},  {9, true, 3},   {10, true, 3},
      {1, false, 1}, {8, false, 1}, {9, false, 2}, {10, false, 2}, {65535, false, 8192},
  };
  // Every case matches count / 4 rounded up for keyframes and count / 8 rounded up otherwise, so
  // keyframes get more groups: 10 chunks give stride 3 as a keyframe and 2 otherwise.
  for (const auto& c : cases)
    EXPECT_EQ(parity_stride(c.count, c.keyframe), c.stride) << c.count << " " << c.keyframe;

  using G = std::vector<std::uint16_t>;
  // Group g holds g, g + stride, and so on below the count, so the stride is also the number of
  // groups.
  EXPECT_EQ(parity_group(10, 3, 0), (G{0, 3, 6, 9}));
  EXPECT_EQ(parity_group(10, 3, 1), (G{1, 4, 7}));
  EXPECT_EQ(parity_group(10, 3, 2), (G{2, 5, 8}));
  EXPECT_EQ(parity_group(10, 2, 1), (G{1, 3, 5, 7, 9}));
  EXPECT_EQ(parity_group(1, 1, 0), (G{0}));
  EXPECT_EQ(parity_group(10, 0, 0).size(), 10u);  // stride 0 counts as 1
}

TEST(Parity, ChunkLayoutOfAFrameJustOverOneChunk) {
  Bytes data = seeded_bytes(1201, 1);
  auto payloads =
      cut(data, ChunkFlags::Hevc | ChunkFlags::FullColor, true, 0x01020304, 0x1122334455667788);
  // 1201 bytes make two data chunks, and a delta frame of two chunks has stride 1, so there is one
  // parity chunk.
  ASSERT_EQ(payloads.size(), 3u);  // two data chunks, one parity chunk (delta frame)

  const Bytes header0 = {0x04, 0x03, 0x02, 0x01, 0,    0,    2,    0,   0x06,
                         0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
  EXPECT_EQ(Bytes(payloads[0].begin(), payloads[0].begin() + 17), header0);
  EXPECT_EQ(payloads[0].size(), 17u + 1200);
  EXPECT_EQ(payloads[1].size(), 17u + 1);
  EXPECT_EQ(payloads[1][4], 1);  // index 1
  EXPECT_EQ(payloads[1][17], data[1200]);

  const Bytes& p = payloads[2];
  ASSERT_EQ(p.size(), ParityChunk::kSize);
  EXPECT_EQ(p[8], ChunkFlags::Hevc | ChunkFlags::FullColor | ChunkFlags::Parity);
  EXPECT_EQ(p[4], 0);                                                                 // group 0
  // Frame length 1201 is 0x04B1, written B1 04 00 00, followed by stride 1 written 01 00.
  EXPECT_EQ(Bytes(p.begin() + 17, p.begin() + 23), (Bytes{0xB1, 0x04, 0, 0, 1, 0}));  // 1201, 1
  // The xor bytes start at offset 23. Chunk 1 holds one byte, so past that byte the xor equals
  // chunk 0 alone, as if the short chunk were padded with zeros.
  EXPECT_EQ(p[23], data[0] ^ data[1200]);
  for (std::size_t k = 1; k < 1200; ++k) ASSERT_EQ(p[23 + k], data[k]) << k;
}

TEST(Parity, WhatIsSent) {
  // Without parity only data chunks; an empty frame has no data chunk; a frame too large for
  // 65535 chunks sends nothing at all.
  EXPECT_EQ(cut(seeded_bytes(12000, 2), ChunkFlags::Keyframe, false).size(), 10u);
  // 12000 bytes make ten chunks; a keyframe adds stride 3 parity chunks (13 payloads) and a delta
  // frame adds stride 2 (12 payloads).
  EXPECT_EQ(cut(seeded_bytes(12000, 2), ChunkFlags::Keyframe, true).size(), 13u);
  EXPECT_EQ(cut(seeded_bytes(12000, 2), 0, true).size(), 12u);
  EXPECT_TRUE(cut(Bytes{}, 0, false).empty());
  Bytes huge(65536u * 1200);
  EXPECT_TRUE(cut(huge, 0, true).empty());
  // A parity bit handed in by the caller never reaches a data chunk.
  auto payloads = cut(seeded_bytes(10, 3), ChunkFlags::Parity | ChunkFlags::Keyframe, false);
  ASSERT_EQ(payloads.size(), 1u);
  EXPECT_EQ(payloads[0][8], ChunkFlags::Keyframe);
}

bool is_parity(const Bytes& payload) { return (payload[8] & ChunkFlags::Parity) != 0; }

// A frame being put together from received payloads, as the player does it.
struct Assembly {
  std::size_t count = 0;
  Bytes data;
  std::vector<bool> present;
  // The final chunk may be short, so its length is known only once it arrives or is rebuilt, and
  // frame() depends on it.
  std::size_t last_len = 0;
  std::uint64_t frame_length = 0;
  std::map<std::size_t, Bytes> parity;  // group -> xor bytes
  std::size_t stride = 0;

  void take(const Bytes& payload) {
    if (is_parity(payload)) {
      auto p = ParityChunk::parse(payload);
      ASSERT_TRUE(p);
      init(p->header.count);
      frame_length = p->frame_len;
      stride = p->stride;
      parity[p->header.index] = Bytes(p->xor_bytes.begin(), p->xor_bytes.end());
    } else {
      auto d = VideoChunk::parse(payload);
      ASSERT_TRUE(d);
      init(d->header.count);
      std::copy(d->data.begin(), d->data.end(), data.begin() + d->header.index * kChunkBytes);
      present[d->header.index] = true;
      if (d->header.index + 1u == count) last_len = d->data.size();
    }
  }
  // Only the first payload sizes the buffers, which are zero-filled so that chunk i lives at i *
  // 1200.
  void init(std::size_t n) {
    if (count) return;
    count = n;
    data.assign(n * kChunkBytes, 0);
    present.assign(n, false);
  }
  // Offers every stored group to repair_group, which returns the index and length of any chunk it
  // rebuilt into data; returns how many chunks were rebuilt in this call.
  std::size_t repair() {
    std::size_t rebuilt = 0;
    for (const auto& [group, bytes] : parity) {
      auto r = repair_group(data, present, stride, group, bytes, frame_length);
      if (!r) continue;
      present[r->index] = true;
      if (r->index + 1 == count) last_len = r->length;
      ++rebuilt;
    }
    return rebuilt;
  }
  bool complete() const {
    return std::find(present.begin(), present.end(), false) == present.end();
  }
  // Returns (count - 1) * 1200 + last_len bytes, for example 2 * 1200 + 100 = 2500 for a
  // three-chunk frame.
  Bytes frame() const {
    return Bytes(data.begin(), data.begin() + (count - 1) * kChunkBytes + last_len);
  }
};

TEST(Parity, AnyOneLostChunkIsRebuiltByteForByte) {
  // Lengths sit at, just under and just over chunk boundaries, up to 40 chunks, and each chunk is
  // dropped in turn.
  const std::size_t lengths[] = {1, 700, 1200, 1201, 4800, 4801, 12000, 12345, 40 * 1200 - 3};
  for (std::size_t length : lengths) {
    for (bool keyframe : {true, false}) {
      Bytes data = seeded_bytes(length, static_cast<std::uint32_t>(length));
      auto payloads = cut(data, keyframe ? ChunkFlags::Keyframe : 0, true);
      const std::size_t count = *chunk_count(length);
      for (std::size_t lost = 0; lost < count; ++lost) {
        Assembly a;
        // Parity first for half the cases, so repair must wait for the other members.
        std::vector<const Bytes*> order;
        for (const auto& p : payloads) order.push_back(&p);
        // Rotating by count moves the payloads that follow the count data chunks, the parity
        // chunks, to the front.
        if (lost % 2) std::rotate(order.begin(), order.begin() + count, order.end());
        for (const Bytes* p : order) {
          if (!is_parity(*p) && VideoChunk::parse(*p)->header.index == lost) continue;
          a.take(*p);
          a.repair();
        }
        ASSERT_TRUE(a.complete()) << length << " " << keyframe << " lost " << lost;
        EXPECT_EQ(a.frame(), data) << length << " " << keyframe << " lost " << lost;
      }
    }
  }
}

TEST(Parity, TwoLossesInOneGroupAreNotRepairedWrongly) {
  Bytes data = seeded_bytes(10 * 1200 - 50, 9);
  auto payloads = cut(data, 0, true);  // stride 2: groups {0,2,4,6,8} and {1,3,5,7,9}
  Assembly a;
  for (const auto& p : payloads) {
    if (!is_parity(p)) {
      auto i = VideoChunk::parse(p)->header.index;
      if (i == 2 || i == 6 || i == 9) continue;  // two in group 0, one in group 1
    }
    a.take(p);
  }
  Bytes before = a.data;
  // Group 0 misses two chunks and is left as it is; group 1 misses only chunk 9, which is rebuilt
  // with length 11950 - 9 * 1200 = 1150.
  EXPECT_EQ(a.repair(), 1u);  // only chunk 9, the last one
  EXPECT_TRUE(a.present[9]);
  EXPECT_FALSE(a.present[2]);
  EXPECT_FALSE(a.present[6]);
  EXPECT_EQ(a.last_len, 1150u);
  // The first nine chunks are unchanged, so the group that could not be repaired wrote nothing
  // into data.
  for (std::size_t k = 0; k < 9 * kChunkBytes; ++k) ASSERT_EQ(a.data[k], before[k]) << k;
  EXPECT_TRUE(std::equal(data.begin() + 9 * 1200, data.end(), a.data.begin() + 9 * 1200));
}

TEST(Parity, LostLastChunkNeedsAPlausibleFrameLength) {
  Bytes data = seeded_bytes(2500, 5);
  auto payloads = cut(data, ChunkFlags::Keyframe, true);
  auto par = ParityChunk::parse(payloads.back());
  ASSERT_TRUE(par);
  Bytes frame(3 * kChunkBytes, 0);
  std::copy(data.begin(), data.begin() + 2400, frame.begin());
  std::vector<bool> present = {true, true, false};
  // The lost last chunk's length comes from the frame length, 2500 - 2400 = 100. Lengths 0 and
  // 2400 leave that chunk no bytes, and 3601 and 10000 would need more than three chunks, so all
  // four are refused.
  for (std::uint64_t bad_length : {0ull, 2400ull, 3601ull, 10000ull}) {
    EXPECT_FALSE(repair_group(frame, present, 1, 0, par->xor_bytes, bad_length)) << bad_length;
  }
  auto r = repair_group(frame, present, 1, 0, par->xor_bytes, 2500);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->index, 2u);
  EXPECT_EQ(r->length, 100u);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), frame.begin()));
}

}  // namespace
}  // namespace nyro::proto
