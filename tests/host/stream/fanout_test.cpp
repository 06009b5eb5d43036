/*
 * Tests the host's video fan-out path, from the small rules up to the whole encode pipeline. The
 * rules are has_parameter_sets and parity_setting with parity_wanted. Fanout sends each payload
 * over every Link added to it, send_frame cuts a frame into data chunks with parity, and
 * encode_thread drives a real encoder. Guests opens real sockets with paired host and player
 * Links, so each test can read back and open what every guest got. run_pipeline plays the capture
 * loop: it answers each input request with a synthetic picture, then finishes the encoder and
 * joins the thread. A Fanout kept across pipeline runs keeps its frame numbering.
 */
#include "host/stream/fanout.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "host/encoder/encoder.h"
#include "host/stream/encode_thread.h"
#include "host/stream/shared.h"
#include "picture/picture.h"
#include "proto/link.h"
#include "proto/messages.h"
#include "proto/parity.h"
#include "proto/socket.h"

namespace nyro::host::stream {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

TEST(FanoutRules, ParameterSetsNearTheStart) {
  // Pads with 0x55 before the NAL and out to at least 200 bytes, so only where the start code sits
  // changes between cases. For example, offset 80 with a three-byte code puts the header byte at
  // 83.
  auto with_nal_at = [](std::size_t offset, std::vector<std::uint8_t> nal) {
    Bytes data(offset, 0x55);
    data.insert(data.end(), nal.begin(), nal.end());
    data.resize(std::max<std::size_t>(data.size(), 200), 0x55);
    return data;
  };
  // Each case gives the bytes, whether they are read as HEVC, and whether parameter sets are
  // expected. The last three cases check that a start code found after the first 96 bytes no
  // longer counts.
  struct Case {
    Bytes data;
    bool hevc;
    bool expected;
  } cases[] = {
      {{0, 0, 0, 1, 0x40, 1}, true, true},       // VPS behind a four-byte start code
      {{0, 0, 1, 0x40, 1}, true, true},          // three-byte start code
      {{0, 0, 1, 0x42, 1}, true, false},         // an SPS alone is not a VPS
      {{0, 0, 1, 0x26, 1}, true, false},         // a slice
      {{0, 0, 0, 1, 0x67, 0x64}, false, true},   // H.264 SPS
      {{0, 0, 0, 1, 0x27, 0x64}, false, true},   // SPS with another nal_ref_idc
      {{0, 0, 0, 1, 0x65, 0x88}, false, false},  // IDR slice
      {{0, 0, 1}, false, false},                 // shorter than 4 bytes
      {with_nal_at(80, {0, 0, 1, 0x40}), true, true},
      {with_nal_at(97, {0, 0, 0, 1, 0x40}), true, false},  // after the first 96 bytes
      {with_nal_at(97, {0, 0, 0, 1, 0x67}), false, false},
  };
  // The index is streamed so a failure names its case.
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(has_parameter_sets(cases[i].data, cases[i].hevc), cases[i].expected) << i;
}

// Only an exact "1" or "0" overrides. Unset, empty, "yes" and "1 " with a trailing space all leave
// parity_default in charge.
TEST(FanoutRules, ParitySetting) {
  struct Case {
    const char* setting;
    bool parity_default;
    bool expected;
  } cases[] = {
      {nullptr, false, false}, {nullptr, true, true}, {"1", false, true}, {"0", true, false},
      {"yes", false, false},   {"yes", true, true},   {"", true, true},   {"1 ", false, false},
  };
  // A null setting is labelled "unset", since streaming a null char pointer is not allowed.
  for (const auto& c : cases)
    EXPECT_EQ(parity_wanted(parity_setting(c.setting), c.parity_default), c.expected)
        << (c.setting ? c.setting : "unset") << " " << c.parity_default;
}

// Both ends get the same fixed key, so a packet sealed by a host Link opens with the matching
// player Link. Byte i is 3 * i + 1, cut to eight bits.
crypto::Key test_key() {
  crypto::Key key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(3 * i + 1);
  return key;
}

// Reaches a socket on the loopback host at the port it is bound to, read back from local_address
// because each socket was made with port 0.
proto::SocketAddress loopback(const proto::Socket& socket) {
  return proto::SocketAddress::ipv4(0x7f000001, socket.local_address()->port());
}

// The host's socket and one guest socket per player; links from the host to each guest.
struct Guests {
  // One host socket is shared by every host-side Link, including the twin made in the first Fanout
  // test.
  proto::Socket host = proto::make_socket(0).value();
  std::vector<proto::Socket> players;
  std::vector<std::shared_ptr<proto::Link>> to_player;  // host side
  std::vector<std::shared_ptr<proto::Link>> to_host;    // player side, for opening

  explicit Guests(int n) {
    for (int i = 0; i < n; ++i) {
      players.push_back(proto::make_socket(0).value());
      (void)players.back().set_read_timeout(300ms);
      // The two Links for a guest use the same key with opposite roles, so each one can open what
      // the other sends.
      to_player.push_back(
          *proto::Link::make(host, loopback(players.back()), test_key(), proto::Role::Host));
      to_host.push_back(
          *proto::Link::make(players.back(), loopback(host), test_key(), proto::Role::Player));
    }
  }

  // Every payload guest i received until the line went quiet, with its kind.
  std::vector<std::pair<std::uint8_t, Bytes>> received(int i) {
    std::vector<std::pair<std::uint8_t, Bytes>> out;
    Bytes buffer(70000);
    for (;;) {
      auto got = players[i].receive(buffer);
      if (!got) break;
      auto opened = to_host[i]->open(std::span(buffer.data(), got->size));
      // A packet that does not open is skipped, and reading goes on.
      if (!opened) continue;
      // The payload is copied into its own vector, so it does not depend on the buffer the next
      // receive reuses.
      out.emplace_back(opened->kind, Bytes(opened->payload.begin(), opened->payload.end()));
    }
    return out;
  }
};

// Fanout keeps duplicates and removes by pointer identity. Adding to_player[0] twice plus the twin
// gives four entries. So guest 0 gets three copies of kind 11, and guest 1 gets one. After the
// removal, kind 13 goes only to guest 1 and to the twin, which also reaches guest 0.
TEST(Fanout, SendsToEveryGuestAndRemovesByIdentity) {
  Guests g(3);
  Fanout fanout;
  // A second link object with the same peer and key is another guest entry.
  auto twin = *proto::Link::make(g.host, loopback(g.players[0]), test_key(), proto::Role::Host);
  fanout.add(g.to_player[0]);
  fanout.add(g.to_player[1]);
  fanout.add(g.to_player[0]);
  fanout.add(twin);
  EXPECT_EQ(fanout.size(), 4u);
  const Bytes payload = {1, 2, 3};
  fanout.send(11, payload);
  // Both entries holding this pointer go, but the twin stays: it is a different object with the
  // same peer.
  fanout.remove(g.to_player[0].get());
  EXPECT_EQ(fanout.size(), 2u);
  fanout.remove(g.to_player[2].get());  // never added: nothing changes
  EXPECT_EQ(fanout.size(), 2u);
  fanout.send(13, payload);

  auto first = g.received(0);
  ASSERT_EQ(first.size(), 4u);  // three copies of kind 11, then the twin's kind 13
  EXPECT_EQ(first[0].first, 11);
  EXPECT_EQ(first[2].first, 11);
  EXPECT_EQ(first[3].first, 13);
  EXPECT_EQ(first[3].second, payload);
  auto second = g.received(1);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[1].first, 13);
  EXPECT_TRUE(g.received(2).empty());
}

// Numbering starts at 1 and rises on every call. The pipeline test relies on it carrying on across
// runs that share the Fanout.
TEST(Fanout, FrameNumbersRiseForTheLifeOfTheFanout) {
  Fanout fanout;
  EXPECT_EQ(fanout.next_frame_number(), 1u);
  EXPECT_EQ(fanout.next_frame_number(), 2u);
  EXPECT_EQ(fanout.next_frame_number(), 3u);
}

// With parity on, 2500 bytes come out as three data chunks followed by one parity chunk. Every
// data chunk carries frame 42, its own index, a count of 3, the keyframe flag and the 777 capture
// time.
TEST(Fanout, SendFrameCutsIntoChunks) {
  Guests g(1);
  Fanout fanout;
  fanout.add(g.to_player[0]);
  Bytes data(2500);
  // Multiplying by 7, which shares no factor with 256, gives bytes that repeat only every 256. A
  // chunk joined in the wrong order or place would then change the result.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  // A caller-owned working buffer, handed to send_frame empty.
  Bytes buffer;
  send_frame(fanout, 42, proto::ChunkFlags::Keyframe, 777, data, buffer, true);
  auto got = g.received(0);
  ASSERT_EQ(got.size(), 4u);  // three data chunks and one parity chunk
  Bytes joined;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(got[i].first, 1);
    auto chunk = proto::VideoChunk::parse(got[i].second);
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->header, (proto::ChunkHeader{42, static_cast<std::uint16_t>(i), 3,
                                                 proto::ChunkFlags::Keyframe, 777}));
    joined.insert(joined.end(), chunk->data.begin(), chunk->data.end());
  }
  EXPECT_EQ(joined, data);
  auto parity = proto::ParityChunk::parse(got[3].second);
  ASSERT_TRUE(parity);
  // frame_len records the whole frame's length, not a chunk's.
  EXPECT_EQ(parity->frame_len, 2500u);
  EXPECT_EQ(parity->stride, 1);
}

picture::Picture still_picture(int n) {
  auto t = picture::allocate_picture(160, 96, picture::PixelFormat::Nv12);
  for (int p = 0; p < t->planes(); ++p) {
    picture::Plane plane = t->plane(p);
    // plane.row is the row's width in bytes and stride the step between rows, so writes index by
    // stride. Luma gets 16 + (x + y + n) % 200, which keeps it in 16..215 and makes each n a
    // different picture. Both chroma passes write 128.
    for (std::uint32_t y = 0; y < plane.rows; ++y)
      for (std::uint32_t x = 0; x < plane.row; ++x)
        plane.data[plane.stride * static_cast<int>(y) + static_cast<int>(x)] =
            static_cast<std::uint8_t>(p ? 128 : 16 + (x + y + static_cast<unsigned>(n)) % 200);
  }
  return std::move(t.value());
}

// One pipeline run: the test plays the capture loop, answering each input request with a
// picture, then ends the stream as the capture loop does.
struct PipelineRun {
  std::vector<std::pair<std::uint8_t, Bytes>> received;
  std::shared_ptr<Shared> shared;
};

// The encoder is sized to still_picture's 160 x 96 in NV12. fec, when set, goes into Shared, and
// parity_default is set on Shared before the thread starts.
PipelineRun run_pipeline(int frames, bool parity_default, std::shared_ptr<Fanout> fanout, Guests& g,
                         const std::function<void(encoder::Encoder&, int)>& before = {},
                         std::optional<bool> fec = std::nullopt) {
  auto built = encoder::Encoder::build(
      encoder::Params{
          {160, 96, 30, 1000, false, false}, picture::PixelFormat::Nv12, encoder::kH264High},
      0);
  EXPECT_TRUE(built) << built.error();
  auto enc = *built;
  auto shared = std::make_shared<Shared>(Target{}, fec);
  shared->parity_default = parity_default;
  auto requests = std::make_shared<InputRequests>();
  // Only the encode thread reads the fanout and shared state until it is joined. The test thread
  // answers its requests.
  std::thread encoding(encode_thread, enc, fanout, shared, requests, false, false);
  for (int n = 0; n < frames; ++n) {
    // recv returning false means the request queue has closed, and the loop stops early. Each
    // submit is stamped 1000 + 10 * n, which later comes back as capture_us.
    if (!requests->recv()) break;
    if (before) before(*enc, n);
    EXPECT_TRUE(enc->submit(still_picture(n), 1000 + 10u * n));
  }
  // Finishing the encoder lets the encode thread end. Joining before reading guest 0 makes sure
  // every chunk has already been sent.
  enc->finish();
  encoding.join();
  return PipelineRun{g.received(0), shared};
}

TEST(EncodeThread, EveryFrameReachesTheGuestsNumberedAndPrefixed) {
  Guests g(2);
  auto fanout = std::make_shared<Fanout>();
  fanout->add(g.to_player[0]);
  fanout->add(g.to_player[1]);
  // The forced keyframe comes before the fifth submit, so frames 1 and 5 must be the keyframes.
  PipelineRun run = run_pipeline(6, false, fanout, g, [](encoder::Encoder& e, int n) {
    if (n == 4) e.force_keyframe();
  });
  // After the thread ends, stop is set and frames counts every submitted picture.
  EXPECT_TRUE(run.shared->stop);
  EXPECT_EQ(run.shared->frames, 6u);

  std::map<std::uint32_t, Bytes> frames;
  std::map<std::uint32_t, proto::ChunkHeader> headers;
  for (const auto& [kind, payload] : run.received) {
    ASSERT_EQ(kind, 1);
    auto chunk = proto::VideoChunk::parse(payload);
    // With parity_default false and no fec setting, no parity chunks are sent, so every payload
    // must parse as a video chunk.
    ASSERT_TRUE(chunk) << "no parity without a link guest";
    frames[chunk->header.frame].insert(frames[chunk->header.frame].end(), chunk->data.begin(),
                                       chunk->data.end());
    headers[chunk->header.frame] = chunk->header;
  }
  ASSERT_EQ(frames.size(), 6u);
  std::uint64_t bytes = 0;
  std::uint32_t number = 1;
  for (const auto& [n, data] : frames) {
    EXPECT_EQ(n, number);
    const bool keyframe = number == 1 || number == 5;
    EXPECT_EQ(headers[n].flags, keyframe ? proto::ChunkFlags::Keyframe : 0) << n;
    // For example, frame 5 was submitted with n = 4, so it carries 1000 + 40 = 1040.
    EXPECT_EQ(headers[n].capture_us, 1000 + 10u * (number - 1));
    // Every keyframe carries its parameter sets, whether the encoder put them in or not.
    EXPECT_EQ(has_parameter_sets(data, false), keyframe) << n;
    bytes += data.size();
    ++number;
  }
  // shared->bytes must equal the sum of chunk data, which includes any parameter sets the thread
  // added in front.
  EXPECT_EQ(run.shared->bytes, bytes);
  // The second guest got the very same stream.
  EXPECT_EQ(g.received(1).size(), run.received.size());

  // Frame numbers go on across pipelines of the same host.
  PipelineRun again = run_pipeline(2, false, fanout, g);
  auto first = proto::VideoChunk::parse(again.received.front().second);
  ASSERT_TRUE(first);
  // The first run used frames 1 to 6, so the next run on the same Fanout starts at 7.
  EXPECT_EQ(first->header.frame, 7u);
}

// A frame's expected parity chunk count is parity_stride of its data chunk count, with the first
// frame flagged, or zero when parity is off.
TEST(EncodeThread, ParityFollowsTheSettingOrTheLinkDefault) {
  struct Case {
    const char* fec;  // NYRO_FEC, nullptr for unset
    bool parity_default;
    bool parity;
  } cases[] = {
      {nullptr, true, true}, {nullptr, false, false},
      {"0", true, false},                          // off even for guests on links
      {"1", false, true},    {"yes", true, true},  // not a setting: the default holds
  };
  for (const auto& c : cases) {
    const std::string label =
        std::string(c.fec ? c.fec : "unset") + " " + (c.parity_default ? "link" : "local");
    // A fresh Guests and Fanout for each case makes numbering start at 1 again, so frame == 1
    // picks out each run's first frame.
    Guests g(1);
    auto fanout = std::make_shared<Fanout>();
    fanout->add(g.to_player[0]);
    PipelineRun run = run_pipeline(3, c.parity_default, fanout, g, {}, parity_setting(c.fec));
    std::map<std::uint32_t, int> data_chunks, parity_chunks;
    for (const auto& [kind, payload] : run.received) {
      // A payload that parses as parity is counted as parity. Only otherwise is it tried as a
      // video chunk.
      if (auto p = proto::ParityChunk::parse(payload)) {
        ++parity_chunks[p->header.frame];
        EXPECT_EQ(p->stride, proto::parity_stride(p->header.count, p->header.frame == 1)) << label;
      } else if (auto d = proto::VideoChunk::parse(payload)) {
        ++data_chunks[d->header.frame];
      }
    }
    ASSERT_EQ(data_chunks.size(), 3u) << label;
    for (const auto& [frame, count] : data_chunks) {
      const int expected =
          c.parity ? proto::parity_stride(static_cast<std::uint16_t>(count), frame == 1) : 0;
      EXPECT_EQ(parity_chunks[frame], expected) << label << " frame " << frame;
    }
  }
}

// The request queue is closed before the thread function runs. encode_thread, called on the test
// thread, must then return at its first request and set stop.
TEST(EncodeThread, EndsWhenTheCaptureLoopHasGone) {
  Guests g(1);
  auto fanout = std::make_shared<Fanout>();
  auto built = encoder::Encoder::build(
      encoder::Params{
          {160, 96, 30, 1000, false, false}, picture::PixelFormat::Nv12, encoder::kH264High},
      0);
  ASSERT_TRUE(built);
  auto shared = std::make_shared<Shared>(Target{});
  auto requests = std::make_shared<InputRequests>();
  requests->close();
  encode_thread(*built, fanout, shared, requests, false, false);  // returns at the first request
  EXPECT_TRUE(shared->stop);
}

}  // namespace
}  // namespace nyro::host::stream
