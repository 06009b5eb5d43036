// The real `nyro host` on a virtual display beside a sound server of its own, with a scripted
// player on loopback: its input reaches the desktop, the PC's sound and cursor reach it.
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "host/e2e/host_process.h"
#include "host/player_kit.h"
#include "proto/key_file.h"
#include "proto/messages.h"
#include "proto/now.h"
#include "proto/packet_kind.h"
#include "sound/audio_out.h"
#include "sound/tone.h"
#include "support/x_cursor_client.h"
#include "support/x_input_recorder.h"

namespace nyro::test {
namespace {

using namespace std::chrono_literals;
using proto::InputEvent;
using proto::InputTag;
using proto::PacketKind;

// The virtual display (see CMakeLists.txt) and the player's size: the whole screen is streamed
// one to one.
constexpr int kScreenW = 1280, kScreenH = 720;

class HostMedia : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/nyro-host-media-XXXXXX";
    home_ = mkdtemp(dir);
    setenv("NYRO_HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    host_.reset();
    std::filesystem::remove_all(home_);
  }

  // Starts the host, admits `p` as the session's owner and waits for the stream.
  void start_with(TestPlayer& p, const std::vector<std::string>& env = {}) {
    auto keys = proto::load_keys("paired.txt");
    keys[p.token()] = crypto::random_array<32>();
    ASSERT_TRUE(proto::save_keys("paired.txt", keys));
    host_ = std::make_unique<HostProcess>(home_, env);
    ASSERT_TRUE(host_->wait_line("Waiting for players on the same network..."))
        << host_->transcript();
    p.send(p.hello(keys[p.token()], kScreenW, kScreenH), host_addr_);
    auto status = p.status(host_addr_);
    ASSERT_TRUE(status) << host_->transcript();
    ASSERT_EQ(status->status, proto::AdmitStatus::Admitted) << host_->transcript();
    p.join(*status, keys[p.token()], host_addr_);
    ASSERT_TRUE(host_->wait_line("@stream w=1280 h=720")) << host_->transcript();
  }

  // Waits for a message of `k` that `want` takes, pinging the host meanwhile so the player
  // never goes silent.
  std::optional<crypto::Bytes> await(TestPlayer& p, PacketKind k,
                                     const std::function<bool(const crypto::Bytes&)>& want,
                                     std::chrono::milliseconds wait = 30s) {
    const auto end = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < end) {
      ping(p);
      if (auto got = p.receive_sealed(kind(k), 500ms); got && want(*got)) return got;
    }
    return std::nullopt;
  }
  void ping(TestPlayer& p) {
    auto ping = proto::Ping{proto::now_us()}.encode();
    p.send_sealed(kind(PacketKind::Ping), crypto::Bytes(ping.begin(), ping.end()));
  }
  // A ping answered: everything the player sent before it has been taken.
  void settle(TestPlayer& p) {
    ASSERT_TRUE(await(p, PacketKind::Pong, [](const auto&) { return true; }));
  }

  std::string home_;
  std::unique_ptr<HostProcess> host_;
  proto::SocketAddress host_addr_ = proto::SocketAddress::ipv4(0x7F000001, 47810);
};

// The player's input, numbered on from 1 as a player does.
class Input {
 public:
  explicit Input(TestPlayer& p) : p_(p) {}
  void send(std::vector<InputEvent> events) {
    proto::InputPacket packet;
    for (const auto& e : events) packet.records.push_back({++number_, e});
    p_.send_sealed(kind(PacketKind::InputPacket), packet.encode());
  }
  // Sends the records numbered `from` onwards again, as a player repeats its last events.
  void resend(std::uint32_t from, std::vector<InputEvent> events) {
    proto::InputPacket packet;
    for (const auto& e : events) packet.records.push_back({from++, e});
    p_.send_sealed(kind(PacketKind::InputPacket), packet.encode());
  }
  std::uint32_t number() const { return number_; }

 private:
  TestPlayer& p_;
  std::uint32_t number_ = 0;
};

InputEvent key(std::int32_t scan, bool down, bool extended = false) {
  return {InputTag::Key, scan, (down ? 1 : 0) | (extended ? 2 : 0)};
}
// Where a frame pixel lies on the 0..65535 scale the player sends.
std::int32_t to_scale(int pixel, int frame_size) {
  return static_cast<std::int32_t>((std::int64_t{pixel} * 65535 + frame_size - 1) / frame_size);
}

using Seen = std::pair<std::uint8_t, std::uint8_t>;  // X event type, key code or button
std::vector<Seen> seen(const std::vector<XInputEvent>& events) {
  std::vector<Seen> out;
  for (const auto& e : events) out.emplace_back(e.type, e.detail);
  return out;
}
constexpr std::uint8_t P = XCB_KEY_PRESS, R = XCB_KEY_RELEASE;
constexpr std::uint8_t BP = XCB_BUTTON_PRESS, BR = XCB_BUTTON_RELEASE;

// Moves the pointer to frame pixel (x, y) until it stands on root pixel `want`: the mapping
// holds once the stream has captured its first frame.
bool move_until(Input& in, XInputRecorder& recorder, int x, int y, std::pair<int, int> want) {
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < end) {
    in.send({{InputTag::MoveAbsolute, to_scale(x, kScreenW), to_scale(y, kScreenH)}});
    for (int i = 0; i < 10; ++i) {
      if (recorder.pointer() == want) return true;
      std::this_thread::sleep_for(20ms);
    }
  }
  return false;
}

TEST_F(HostMedia, InputPacketsMoveClickTypeAndScrollOnTheDesktop) {
  XInputRecorder recorder;
  ASSERT_TRUE(recorder.ready());
  TestPlayer p("127.0.0.1", 1);
  start_with(p);
  Input in(p);

  // The whole screen, one to one.
  EXPECT_TRUE(move_until(in, recorder, 300, 200, {300, 200})) << host_->transcript();
  EXPECT_TRUE(move_until(in, recorder, 1279, 719, {1279, 719}));

  // Letters, Enter, an arrow, right Ctrl and Alt, keypad Enter: X key codes are Linux's + 8.
  in.send({key(0x1E, true), key(0x1E, false), key(0x1C, true), key(0x1C, false),
           key(0x48, true, true), key(0x48, false, true), key(0x1D, true, true),
           key(0x38, true, true), key(0x38, false, true), key(0x1D, false, true),
           key(0x1C, true, true), key(0x1C, false, true)});
  EXPECT_EQ(seen(recorder.take(12)), (std::vector<Seen>{{P, 38},
                                                        {R, 38},
                                                        {P, 36},
                                                        {R, 36},
                                                        {P, 111},
                                                        {R, 111},
                                                        {P, 105},
                                                        {P, 108},
                                                        {R, 108},
                                                        {R, 105},
                                                        {P, 104},
                                                        {R, 104}}));

  // A click and a notch of the wheel each way.
  in.send({{InputTag::Button, 0, 1},
           {InputTag::Button, 0, 0},
           {InputTag::Wheel, 120, 0},
           {InputTag::Wheel, -120, 0}});
  EXPECT_EQ(seen(recorder.take(6)),
            (std::vector<Seen>{{BP, 1}, {BR, 1}, {BP, 4}, {BR, 4}, {BP, 5}, {BR, 5}}));

  // Without permission nothing goes in, and giving it back replays nothing.
  host_->command("kbm 1 0");
  ASSERT_TRUE(host_->wait_line("@kbm token=1 on=0"));
  const std::uint32_t refused_from = in.number() + 1;
  in.send({key(0x2E, true), key(0x2E, false)});  // c
  settle(p);
  host_->command("kbm 1 1");
  ASSERT_TRUE(host_->wait_line("@kbm token=1 on=1"));
  in.resend(refused_from, {key(0x2E, true), key(0x2E, false)});
  in.send({key(0x20, true), key(0x20, false)});  // d: the marker
  EXPECT_EQ(seen(recorder.take(2)), (std::vector<Seen>{{P, 40}, {R, 40}}));

  // A guest that leaves with a key down lets go of it.
  in.send({key(0x30, true)});  // b
  EXPECT_EQ(seen(recorder.take(1)), (std::vector<Seen>{{P, 56}}));
  p.send_sealed(kind(PacketKind::Bye), {});
  EXPECT_EQ(seen(recorder.take(1)), (std::vector<Seen>{{R, 56}})) << host_->transcript();
}

// A window of 640 x 480 at (200, 100) shared into the 1280 x 720 stream is shown 960 x 720,
// 160 pixels in from the left: the frame's middle is the window's middle.
TEST_F(HostMedia, PointerMovesLandInASharedLetterboxedWindow) {
  XInputRecorder recorder;
  ASSERT_TRUE(recorder.ready());
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  ASSERT_EQ(xcb_connection_has_error(c), 0);
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t window = xcb_generate_id(c);
  const std::uint32_t values[] = {1};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 200, 100, 640, 480, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_OVERRIDE_REDIRECT,
                    values);
  xcb_map_window(c, window);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));

  TestPlayer p("127.0.0.1", 1);
  start_with(p);
  host_->command("share " + std::to_string(window));
  Input in(p);
  EXPECT_TRUE(move_until(in, recorder, 640, 360, {200 + 320, 100 + 240})) << host_->transcript();
  // The frame's left edge is in the black bar: the pointer stops at the window's edge.
  EXPECT_TRUE(move_until(in, recorder, 40, 0, {200, 100}));
  EXPECT_TRUE(move_until(in, recorder, 1120 - 1, 720 - 1, {200 + 639, 100 + 479}));
  xcb_disconnect(c);
}

// Values of the AudioChunks that arrived, in order.
struct Heard {
  struct Chunk {
    std::uint32_t sequence, rate, channels;
    std::size_t values;
  };
  std::vector<Chunk> chunks;
  std::vector<std::int16_t> samples;
  bool take(const crypto::Bytes& payload) {
    auto chunk = proto::AudioChunk::parse(payload);
    if (!chunk) return false;
    for (std::size_t i = 0; i < chunk->sample_count(); ++i) samples.push_back(chunk->sample(i));
    chunks.push_back({chunk->sequence, chunk->rate, chunk->channels, chunk->sample_count()});
    return true;
  }
};

TEST_F(HostMedia, ToneInTheDefaultOutputArrivesAsAudioChunks) {
  TestPlayer p("127.0.0.1", 1);
  start_with(p);
  Heard heard;
  // The first chunk: sound runs before the tone starts.
  ASSERT_TRUE(await(p, PacketKind::AudioChunk, [&](const crypto::Bytes& b) {
    return heard.take(b);
  })) << host_->transcript();

  // The tone plays in real time until a second of it has come back, 30 s at most.
  sound::test::ToneOnset onset(heard.samples.size());
  std::atomic<bool> enough{false};
  std::thread tone([&enough] {
    auto out = sound::AudioOut::open(48000);
    if (!out) return;
    std::uint64_t phase = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 3000 && !enough; ++i) {  // 1 kHz
      std::vector<std::uint8_t> packet;
      for (int f = 0; f < 480; ++f, ++phase) {
        const auto v = static_cast<std::uint16_t>(static_cast<std::int16_t>(
            std::lround(12000 * std::sin(2 * M_PI * 1000.0 * static_cast<double>(phase) / 48000))));
        for (int ch = 0; ch < 2; ++ch) {
          packet.push_back(static_cast<std::uint8_t>(v));
          packet.push_back(static_cast<std::uint8_t>(v >> 8));
        }
      }
      out->play(packet);
      std::this_thread::sleep_until(start + 10ms * (i + 1));
    }
  });
  // A second of the sink's 48 kHz stereo from where the tone starts in what came.
  (void)await(p, PacketKind::AudioChunk, [&](const crypto::Bytes& b) {
    heard.take(b);
    return onset.heard(heard.samples, 2 * 48000);
  });
  enough = true;
  tone.join();

  ASSERT_FALSE(heard.chunks.empty());
  // The host starts its sound with the stream, a moment before the player is among its
  // receivers, so the first chunks may go to no one: the numbering runs on without a gap from
  // whichever came first. (That the host numbers from 1 is the capture loop's own test.)
  const std::uint32_t first = heard.chunks[0].sequence;
  std::size_t full = 0;
  for (std::size_t i = 0; i < heard.chunks.size(); ++i) {
    EXPECT_EQ(heard.chunks[i].sequence, first + i) << "numbered on without a gap";
    EXPECT_EQ(heard.chunks[i].rate, 48000u);
    EXPECT_EQ(heard.chunks[i].channels, 2u);
    EXPECT_LE(heard.chunks[i].values, 480u);
    full += heard.chunks[i].values == 480;
  }
  EXPECT_GT(full, heard.chunks.size() / 2) << "most chunks carry 480 values (5 ms at 48 kHz)";
  ASSERT_TRUE(onset.heard(heard.samples, 2 * 48000)) << "a second of the tone did not come";
  const auto left = sound::test::left_channel(std::vector<std::int16_t>(
      heard.samples.begin() + static_cast<std::ptrdiff_t>(*onset.find(heard.samples)),
      heard.samples.end()));
  const std::vector<std::int16_t> middle(left.begin() + 48000 / 4, left.begin() + 48000);
  EXPECT_NEAR(sound::test::tone_frequency(middle, 48000), 1000.0, 3.0);
}

TEST_F(HostMedia, WithoutASoundServerTheStreamRunsAndTheHostSaysWhyOnce) {
  TestPlayer p("127.0.0.1", 1);
  start_with(p, {"PULSE_SERVER=unix:/nonexistent/nyro-no-sound-server"});
  EXPECT_TRUE(host_->wait_error("[audio] stopped: ")) << host_->transcript();
  // The picture goes on: frames keep coming for a second and more.
  int frames = 0;
  const auto until = std::chrono::steady_clock::now() + 1500ms;
  while (std::chrono::steady_clock::now() < until)
    frames += await(
                  p, PacketKind::VideoChunk, [](const auto&) { return true; }, 2s)
                  .has_value();
  EXPECT_GT(frames, 2);
  EXPECT_EQ(host_->count_errors("[audio] stopped: "), 1) << host_->transcript();
  EXPECT_FALSE(p.receive_sealed(kind(PacketKind::AudioChunk), 200ms));
}

// When the datagram last read from the player's socket came in, as the kernel stamped it: on a
// busy machine the player may read its datagrams well after they came, and by then the gap
// between two readings no longer tells the gap between the host's sends. The first call only
// turns the stamps on.
std::chrono::microseconds last_arrival(TestPlayer& p) {
  timeval stamp{};
  if (ioctl(p.socket().fd(), SIOCGSTAMP, &stamp) != 0) return {};
  return std::chrono::seconds(stamp.tv_sec) + std::chrono::microseconds(stamp.tv_usec);
}

TEST_F(HostMedia, TheCursorUnderThePointerArrivesAndIsResentEachSecond) {
  CursorClient client;
  ASSERT_TRUE(client.ready());
  client.set(24, 16, 5, 3, test_pixels(24, 16));
  TestPlayer p("127.0.0.1", 1);
  (void)last_arrival(p);
  start_with(p);

  auto is_ours = [](const crypto::Bytes& b) {
    auto shape = proto::CursorShape::parse(b);
    return shape && shape->visible && shape->width == 24;
  };
  auto first = await(p, PacketKind::CursorShape, is_ours);
  ASSERT_TRUE(first) << host_->transcript();
  const auto first_at = last_arrival(p);
  ASSERT_NE(first_at.count(), 0) << std::strerror(errno);
  auto shape = proto::CursorShape::parse(*first);
  EXPECT_EQ(shape->height, 16);
  EXPECT_EQ(shape->hot_x, 5);
  EXPECT_EQ(shape->hot_y, 3);
  EXPECT_EQ(shape->span, kScreenW);
  ASSERT_TRUE(shape->has_all_pixels());
  const auto* px = shape->pixels.data();
  EXPECT_EQ(std::vector<std::uint8_t>(px, px + 4), (std::vector<std::uint8_t>{255, 255, 255, 128}))
      << "half-transparent white, straight alpha";
  const auto* red = px + 4 * (24 * 8 + 10);
  EXPECT_EQ(std::vector<std::uint8_t>(red, red + 4), (std::vector<std::uint8_t>{0, 0, 255, 255}));

  // Unchanged, it comes again about a second later.
  auto again = await(
      p, PacketKind::CursorShape, [](const auto&) { return true; }, 5s);
  ASSERT_TRUE(again);
  const auto gap = last_arrival(p) - first_at;
  EXPECT_EQ(*again, *first);
  EXPECT_GT(gap, 800ms);
  EXPECT_LT(gap, 2s);
}

}  // namespace
}  // namespace nyro::test
