// The receive loop's handling of each message kind, with fakes for everything it drives.
#include "client/receive/receiver.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "client/input/recording_sender.h"
#include "client/receive/fake_ports.h"
#include "proto/messages.h"
#include "proto/parity.h"
#include "support/fake_clock.h"

namespace nyro::client {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Message kinds as the receiver dispatches on them. Kinds 2 and 99, used below, are not in this
// list, and the tests expect them to change nothing the fakes can see.
constexpr std::uint8_t kVideo = 1, kPong = 5, kAudio = 11, kBye = 12, kCursor = 13, kRumble = 14,
                       kClip = 18, kKeyframeRequest = 6, kRateRequest = 17;

// FakePorts supplies the decoder, window, lines, sound, pads and clipboard fakes that the tests
// inspect. The receiver reads time from two places: the fake clock for its own timers, and the
// micros lambda as its local microsecond clock for pongs and capture times.
struct ReceiverHarness : FakePorts {
  // From the cases below, the fourth config flag turns audio on, the fifth rumble and the sixth
  // the clipboard. Passing mbps builds a RateControl started at the clock's current time; without
  // it the receiver has no rate control.
  explicit ReceiverHarness(ReceiveConfig config = {1920, 1080, 60, true, true, true, false},
                   std::optional<std::uint32_t> mbps = std::nullopt,
                   std::optional<TestDrop> drop = std::nullopt)
      : receiver(with(sender), config,
                 mbps ? std::optional<RateControl>(RateControl(*mbps, clock.now())) : std::nullopt,
                 drop, clock, [this] { return micros; }) {}

  // Returns the receiver's outcome: go_on for ordinary messages, bye for the host's goodbye.
  Receiver::Outcome handle(std::uint8_t kind, const Bytes& payload) {
    return receiver.handle(kind, payload);
  }
  // The payloads of one frame as the host cuts them.
  static std::vector<Bytes> frame(std::uint32_t number, const Bytes& data, bool keyframe,
                                  bool parity = false, std::uint64_t capture = 0) {
    // Each payload is copied out of the span the callback receives, so it outlives the cut_frame
    // call. With parity on, the parity payloads come after the data payloads; ChunkValidation
    // relies on this order.
    std::vector<Bytes> out;
    Bytes buffer;
    proto::cut_frame(
        number, keyframe ? proto::ChunkFlags::Keyframe : 0, capture, data, parity, buffer,
        [&](std::span<const std::uint8_t> p) { out.emplace_back(p.begin(), p.end()); });
    return out;
  }
  // Sends the data chunks only, with no parity, in cut order, each as a video message.
  void send_frame(std::uint32_t number, const Bytes& data, bool keyframe,
                  std::uint64_t capture = 0) {
    for (const auto& p : frame(number, data, keyframe, false, capture)) handle(kVideo, p);
  }

  test::FakeClock clock;
  // 10 s on the local microsecond clock. Pongs and capture times in the tests are built relative
  // to this value, so their expected numbers stay small.
  std::uint64_t micros = 10'000'000;
  RecordingSender sender;
  // Declared after clock, micros and sender, so those are already constructed when the constructor
  // passes them to the receiver.
  Receiver receiver;
};

Bytes bytes(std::size_t n, std::uint8_t fill) { return Bytes(n, fill); }

TEST(Receiver, ChunkValidation) {
  // A two-chunk keyframe whose second chunk is lost: it is decoded only when the parity chunk
  // (possibly spoilt) is taken.
  struct Case {
    const char* what;
    std::function<void(Bytes& data0, Bytes& parity)> spoil;
    bool decoded;
  } cases[] = {
      {"as sent", [](Bytes&, Bytes&) {}, true},
      {"parity one byte short", [](Bytes&, Bytes& p) { p.pop_back(); }, false},
      {"parity one byte long", [](Bytes&, Bytes& p) { p.push_back(0); }, false},
      {"parity stride 0", [](Bytes&, Bytes& p) { p[21] = p[22] = 0; }, false},
      {"parity stride above count", [](Bytes&, Bytes& p) { p[21] = 3; }, false},
      {"parity group not below stride", [](Bytes&, Bytes& p) { p[4] = 1; }, false},
      {"parity count 0", [](Bytes&, Bytes& p) { p[6] = 0; }, false},
      {"data count 0", [](Bytes& d, Bytes&) { d[6] = 0; }, false},
      {"data index not below count", [](Bytes& d, Bytes&) { d[4] = 2; }, false},
      {"data with the parity flag", [](Bytes& d, Bytes&) { d[8] |= proto::ChunkFlags::Parity; },
       false},
      {"data one byte too long", [](Bytes& d, Bytes&) { d.push_back(0); }, false},
  };
  // A fresh harness for each case, so nothing left in the frame table by one case affects the
  // next.
  for (const auto& c : cases) {
    ReceiverHarness h;
    // Each chunk carries 1200 bytes of frame data, so 1500 bytes gives two data chunks (1200 +
    // 300) and one parity chunk: indices 0, 1 and 2.
    auto chunks = ReceiverHarness::frame(1, bytes(1500, 7), true, true);
    ASSERT_EQ(chunks.size(), 3u);
    Bytes data0 = chunks[0];
    Bytes parity = chunks[2];
    c.spoil(data0, parity);
    // Chunk 1 is never delivered, so the frame can only complete by rebuilding it from data0 and
    // the parity. Every spoilt field must make the receiver drop a chunk rather than hand over a
    // wrong frame.
    h.handle(kVideo, data0);
    h.handle(kVideo, parity);
    EXPECT_EQ(h.decoder.frames.size(), c.decoded ? 1u : 0u) << c.what;
    if (c.decoded) {
      EXPECT_EQ(h.decoder.frames[0], bytes(1500, 7)) << c.what;
      EXPECT_EQ(h.receiver.frames().repaired(), 1u) << c.what;
    }
  }
}

TEST(Receiver, ShortestChunksAndUnknownKinds) {
  ReceiverHarness h;
  // A one-byte frame's chunk is 17 header bytes plus 1 data byte.
  Bytes header_only = ReceiverHarness::frame(1, bytes(1, 1), true)[0];
  header_only.pop_back();  // 17 bytes: no frame data
  h.handle(kVideo, header_only);
  h.handle(99, bytes(40, 0));
  h.handle(2, bytes(40, 0));
  EXPECT_TRUE(h.decoder.frames.empty());
  EXPECT_TRUE(h.sender.sent().empty());
  // Frame 1 is still accepted after the rejected header-only chunk with the same number.
  h.send_frame(1, bytes(1, 1), true);
  EXPECT_EQ(h.decoder.frames.size(), 1u);
}

TEST(Receiver, FramesGoToTheDecoderInOrderWithTheirFormat) {
  ReceiverHarness h;
  // Decoding can only start at a keyframe, so this frame is held back.
  h.send_frame(1, bytes(10, 1), false);  // not a keyframe: waits, asks for one
  EXPECT_EQ(h.sender.of_kind(kKeyframeRequest).size(), 1u);
  h.send_frame(2, bytes(2500, 2), true);
  // Frame 4 arrives before frame 3 and waits. The decoder gets 2, 3, 4, and no second keyframe
  // request goes out.
  h.send_frame(4, bytes(30, 4), false);
  h.send_frame(3, bytes(20, 3), false);
  ASSERT_EQ(h.decoder.frames.size(), 3u);
  EXPECT_EQ(h.decoder.frames[0], bytes(2500, 2));
  EXPECT_EQ(h.decoder.frames[1], bytes(20, 3));
  EXPECT_EQ(h.decoder.frames[2], bytes(30, 4));
  EXPECT_EQ(h.sender.of_kind(kKeyframeRequest).size(), 1u);

  // A decoder failure: one line, then only a keyframe is decoded.
  h.decoder.fail_next = true;
  // The clock moves 1 s before the failure, and the test then expects a second keyframe request.
  h.clock.advance(1s);
  h.send_frame(5, bytes(5, 5), false);
  h.send_frame(6, bytes(6, 6), false);
  EXPECT_EQ(h.lines.err_, std::vector<std::string>{"[video] decode error: bad bitstream"});
  // The fake records every frame handed to it, failed ones too: 2, 3, 4 and the failed 5 make
  // four. Frame 6 is not a keyframe, so after the failure it is skipped.
  EXPECT_EQ(h.decoder.frames.size(), 4u);
  EXPECT_EQ(h.sender.of_kind(kKeyframeRequest).size(), 2u);

  // The same failure at the next keyframe is not said again; after a decoded frame it is.
  h.decoder.fail_next = true;
  h.send_frame(7, bytes(7, 7), true);
  EXPECT_EQ(h.lines.err_.size(), 1u);
  h.send_frame(8, bytes(8, 8), true);
  h.decoder.fail_next = true;
  h.send_frame(9, bytes(9, 9), false);
  EXPECT_EQ(h.lines.err_.size(), 2u);
  // Seven attempts in all: 2, 3, 4, 5, 7, 8, 9. Only 5 and 9 produce lines, because 7 repeats 5's
  // failure with no successful decode in between.
  EXPECT_EQ(h.decoder.frames.size(), 7u);
}

TEST(Receiver, StatisticsSecond) {
  ReceiverHarness h;
  h.window.size = {1280, 720};
  // The window (1280×720) differs from the stream (1920×1080), so the first tick resizes the
  // decoder once.
  ASSERT_TRUE(h.receiver.before_receive());
  EXPECT_EQ(h.decoder.sizes.size(), 1u);
  // A Pong: 8 ms round trip; the host's clock runs 1 s ahead.
  proto::Pong pong{h.micros - 8000, h.micros + 1'000'000 - 4000};
  auto encoded = pong.encode();
  h.handle(kPong, Bytes(encoded.begin(), encoded.end()));
  // One keyframe captured 20 ms ago on the host's clock.
  h.send_frame(1, bytes(1175, 9), true, h.micros + 1'000'000 - 20'000);
  h.clock.advance(1s);
  ASSERT_TRUE(h.receiver.before_receive());
  ASSERT_EQ(h.lines.out_.size(), 2u);
  EXPECT_EQ(h.lines.out_[1],
            "@stats fps=1 mbps=0.0 latency=20.0 decode=0.0 net=4.0 lost=0 codec=H.264");
  EXPECT_EQ(h.window.overlays, std::vector<std::string>{"1 fps   20.0 ms   0.0 Mbps   H.264"});
  // The first output line is also the window's title.
  EXPECT_EQ(h.window.titles[0], h.lines.out_[0]);
  EXPECT_EQ(h.decoder.sizes.size(), 1u);  // the size did not change
}

// Capture times and the host's clock are the host's word and can be anything: the delay and the
// clock offset saturate, and a latency that does not fit the signed range is no sample.
TEST(Receiver, HostClockValuesOfAnySize) {
  // 2^63, the first value above the signed 64-bit range.
  constexpr std::uint64_t kHalf = std::uint64_t{1} << 63;
  struct Case {
    std::uint64_t pong_host, first_capture, second_capture;
    const char* stats;
  } cases[] = {
      // A capture time beyond the signed range, then an ordinary one: the delays are as far
      // apart as can be.
      {10'000'000, kHalf, 0,
       "@stats fps=2 mbps=0.0 latency=-1.0 decode=0.0 net=0.0 lost=0 codec=H.264"},
      {10'000'000, UINT64_MAX, UINT64_MAX,
       "@stats fps=2 mbps=0.0 latency=-1.0 decode=0.0 net=0.0 lost=0 codec=H.264"},
      // A host clock that puts the offset at the end of the range.
      {10'000'000 + (kHalf - 1), 0, 0,
       "@stats fps=2 mbps=0.0 latency=-1.0 decode=0.0 net=0.0 lost=0 codec=H.264"},
      {kHalf + 10'000'000, 0, 0,
       "@stats fps=2 mbps=0.0 latency=-1.0 decode=0.0 net=0.0 lost=0 codec=H.264"},
  };
  for (const auto& c : cases) {
    // Rate control at 20 Mbps, so the two half-second ticks also exercise the rate path with these
    // host values.
    ReceiverHarness h({1920, 1080, 60, true, true, true, false}, 20);
    // Sent at micros, so the round trip is zero and the offset depends only on pong_host.
    auto pong = proto::Pong{h.micros, c.pong_host}.encode();
    h.handle(kPong, Bytes(pong.begin(), pong.end()));
    h.send_frame(1, bytes(100, 1), true, c.first_capture);
    h.clock.advance(500ms);
    ASSERT_TRUE(h.receiver.before_receive());
    h.send_frame(2, bytes(100, 2), false, c.second_capture);
    h.clock.advance(500ms);
    ASSERT_TRUE(h.receiver.before_receive());
    // Whatever the host's clock says, both frames are decoded and every case reports latency=-1.0,
    // meaning no latency sample.
    EXPECT_EQ(h.decoder.frames.size(), 2u);
    auto stats = std::find_if(h.lines.out_.begin(), h.lines.out_.end(),
                              [](const std::string& line) { return line.starts_with("@stats"); });
    ASSERT_NE(stats, h.lines.out_.end()) << c.pong_host;
    EXPECT_EQ(*stats, c.stats) << c.pong_host << " " << c.first_capture;
    EXPECT_FALSE(h.sender.of_kind(kRateRequest).empty());
  }
}

TEST(Receiver, ResizeFailureEndsTheLoop) {
  ReceiverHarness h;
  // 800×600 differs from the stream size, so this tick attempts a resize, and the fake fails it.
  h.window.size = {800, 600};
  h.decoder.resize_fails = true;
  auto status = h.receiver.before_receive();
  ASSERT_FALSE(status);
  // The decoder's message comes back prefixed with "resize failed: ", as an error that ends the
  // loop.
  EXPECT_EQ(status.error(), "resize failed: no device");
}

TEST(Receiver, RateRequestsFromTheTick) {
  ReceiverHarness h({1920, 1080, 60, true, true, true, false}, 20);
  // At the moment the rate control starts, the first tick sends no request.
  ASSERT_TRUE(h.receiver.before_receive());
  EXPECT_TRUE(h.sender.of_kind(kRateRequest).empty());
  h.clock.advance(500ms);
  ASSERT_TRUE(h.receiver.before_receive());
  auto requests = h.sender.of_kind(kRateRequest);
  ASSERT_EQ(requests.size(), 1u);
  // 20 Mbps is 20000 kbps, which is 0x4E20, sent as four little-endian bytes.
  EXPECT_EQ(requests[0], (Bytes{0x20, 0x4E, 0, 0}));  // 20000 kbps
  EXPECT_TRUE(h.lines.out_.empty());                  // unchanged: no line
}

TEST(Receiver, Sound) {
  struct Case {
    bool audio_on;
    bool fails;
    std::vector<std::uint32_t> rates;
    std::vector<std::uint32_t> opened;
    std::size_t played;
    std::size_t errors;
  } cases[] = {
      {true, false, {48000, 48000, 44100, 44100}, {48000, 44100}, 4, 0},
      {true, true, {48000, 48000, 44100}, {48000}, 0, 1},
      {false, false, {48000}, {}, 0, 0},
  };
  for (const auto& c : cases) {
    ReceiverHarness h({1920, 1080, 60, c.audio_on, true, true, false});
    h.sound.fails = c.fails;
    std::vector<std::int16_t> samples(480, 100);
    for (auto rate : c.rates) h.handle(kAudio, proto::AudioChunk::encode(1, rate, samples));
    // Nine bytes are too short to decode, so in every case this payload opens nothing and plays
    // nothing.
    h.handle(kAudio, bytes(9, 0));  // too short
    EXPECT_EQ(h.sound.opened, c.opened);
    EXPECT_EQ(h.sound.played.size(), c.played);
    if (c.played) {
      // The expected first played size for a chunk of 480 samples.
      EXPECT_EQ(h.sound.played[0], 960u);
    }
    EXPECT_EQ(h.lines.err_.size(), c.errors);
    if (c.errors) {
      EXPECT_EQ(h.lines.err_[0], "[audio] cannot open speakers: no sound server");
    }
  }
}

TEST(Receiver, RumbleAndBye) {
  struct Case {
    bool rumble_on;
    Bytes payload;
    bool vibrates;
  } cases[] = {
      {true, {1, 255, 1}, true},
      {true, {4, 255, 1}, false},
      {true, {1, 255}, false},
      {false, {1, 255, 1}, false},
  };
  for (const auto& c : cases) {
    ReceiverHarness h({1920, 1080, 60, true, c.rumble_on, true, false});
    // Rumble never ends the session, whatever its payload.
    EXPECT_EQ(h.handle(kRumble, c.payload), Receiver::Outcome::go_on);
    auto v = h.pads.vibrations();
    ASSERT_EQ(v.size(), c.vibrates ? 1u : 0u);
    if (c.vibrates) {
      EXPECT_EQ(v[0].index, 1);
      EXPECT_EQ(v[0].large, 65535);
      EXPECT_EQ(v[0].small, 257);
    }
  }
  ReceiverHarness h;
  EXPECT_EQ(h.handle(kBye, {}), Receiver::Outcome::bye);
}

TEST(Receiver, CopiedTextIsTakenOncePerId) {
  auto clip = [](std::uint32_t id, const std::string& text) {
    // A four-byte little-endian id; only the low two bytes are set here, then the text follows.
    Bytes p{static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(id >> 8), 0, 0};
    p.insert(p.end(), text.begin(), text.end());
    return p;
  };
  ReceiverHarness h;
  // Three deliveries of id 1 reach the clipboard once and produce one line.
  for (int i = 0; i < 3; ++i) h.handle(kClip, clip(1, "hello"));
  h.handle(kClip, clip(2, "second"));
  h.handle(kClip, Bytes{1, 2, 3});  // too short for an id
  EXPECT_EQ(h.clipboard.texts, (std::vector<std::string>{"hello", "second"}));
  EXPECT_EQ(h.lines.out_,
            (std::vector<std::string>{"@clip got id=1 bytes=5", "@clip got id=2 bytes=6"}));
  // Text that never reached the clipboard is not reported as taken.
  h.clipboard.fail = true;
  // The clipboard write fails, so no "@clip got" line is added.
  h.handle(kClip, clip(3, "lost"));
  EXPECT_EQ(h.lines.out_.size(), 2u);

  // The sixth flag is off, so clipboard messages are dropped.
  ReceiverHarness off({1920, 1080, 60, true, true, false, false});
  off.handle(kClip, clip(1, "hello"));
  EXPECT_TRUE(off.clipboard.texts.empty());
}

TEST(Receiver, CursorShapes) {
  auto shape = [](bool visible, std::uint16_t w, std::uint16_t h, std::uint16_t span,
                  std::size_t pixel_bytes) {
    proto::CursorShape s;
    s.visible = visible;
    s.width = w;
    s.height = h;
    s.hot_x = 1;
    s.hot_y = 1;
    s.span = span;
    Bytes pixels(pixel_bytes, 0xFF);
    s.pixels = pixels;
    Bytes out = s.encode();
    // Trimming the encoding to a 13-byte header plus pixel_bytes lets a case send fewer pixels
    // than the shape's size needs.
    out.resize(13 + pixel_bytes);
    return out;
  };
  ReceiverHarness h;
  h.window.size = {960, 540};  // half the stream's width: cursors shown at half size
  // Becomes the hidden entry with no image.
  h.handle(kCursor, shape(false, 0, 0, 1920, 0));
  h.handle(kCursor, shape(true, 32, 32, 1920, 32 * 32 * 4));
  h.handle(kCursor, shape(true, 32, 32, 1920, 32 * 32 * 4));      // the same again: kept
  h.handle(kCursor, shape(true, 32, 32, 1920, 32 * 32 * 4 - 1));  // pixels missing
  h.handle(kCursor, shape(true, 32, 32, 0, 32 * 32 * 4));         // no span
  // Under 13 bytes, so no entry is added: five entries from six messages.
  h.handle(kCursor, bytes(12, 0));                                // too short: ignored
  ASSERT_EQ(h.window.cursors.size(), 5u);
  EXPECT_TRUE(h.window.cursors[0].hidden);
  EXPECT_FALSE(h.window.cursors[0].image);
  ASSERT_TRUE(h.window.cursors[1].image);
  EXPECT_FALSE(h.window.cursors[1].hidden);
  // Shown at half size: 32 becomes 16, and 16×16×4 bytes of BGRA.
  EXPECT_EQ(h.window.cursors[1].image->width, 16u);
  EXPECT_EQ(h.window.cursors[1].image->bgra.size(), 16u * 16 * 4);
  // Entries 2 to 4 carry no image: the repeated shape, the short pixels and the zero span.
  for (std::size_t i = 2; i < 5; ++i) EXPECT_FALSE(h.window.cursors[i].image) << i;

  // Shapes beyond what a host sends never reach the window, even with every pixel present.
  h.handle(kCursor, shape(true, 8300, 1, 1920, 8300 * 4));
  h.handle(kCursor, shape(true, 1, 16000, 1920, 16000 * 4));
  // 97 per side is refused, while 96 is accepted below.
  h.handle(kCursor, shape(true, 97, 97, 1920, 97 * 97 * 4));
  EXPECT_EQ(h.window.cursors.size(), 5u);
  // The largest one at the largest scale stays within what the window makes.
  h.window.size = {7680, 4320};
  // The largest accepted side, in the largest window here and with a narrow span, comes out at
  // kMaxCursorSide per side.
  h.handle(kCursor, shape(true, 96, 96, 480, 96 * 96 * 4));
  ASSERT_EQ(h.window.cursors.size(), 6u);
  ASSERT_TRUE(h.window.cursors[5].image);
  EXPECT_EQ(h.window.cursors[5].image->width, kMaxCursorSide);
  EXPECT_EQ(h.window.cursors[5].image->height, kMaxCursorSide);
}

TEST(Receiver, TestDropIgnoresVideoInItsWindow) {
  // With this drop setting, video arriving at the start is ignored until 10 s have passed.
  ReceiverHarness h({1920, 1080, 60, true, true, true, false}, std::nullopt, TestDrop::parse("100:0:10"));
  h.send_frame(1, bytes(10, 1), true);
  EXPECT_TRUE(h.decoder.frames.empty());
  h.clock.advance(10s);
  // Frame 2 is a keyframe, so it can be decoded even though frame 1 was dropped.
  h.send_frame(2, bytes(10, 2), true);
  EXPECT_EQ(h.decoder.frames.size(), 1u);
}

TEST(Receiver, SilenceLimit) {
  ReceiverHarness h;
  // Exactly 6 s of silence is still within the limit; one more millisecond exceeds it.
  h.clock.advance(6s);
  EXPECT_FALSE(h.receiver.silent_too_long());
  h.clock.advance(1ms);
  EXPECT_TRUE(h.receiver.silent_too_long());
  // Calling opened() makes the receiver no longer silent.
  h.receiver.opened();
  EXPECT_FALSE(h.receiver.silent_too_long());
}

}  // namespace
}  // namespace nyro::client
