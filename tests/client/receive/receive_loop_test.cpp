// The receive loop on real loopback sockets: only the host's sealed datagrams count, and the
// loop ends on the host's goodbye, on silence, or when told to stop.
#include "client/receive/receive_loop.h"

#include <gtest/gtest.h>

#include "client/input/recording_sender.h"
#include "client/receive/fake_ports.h"
#include "proto/parity.h"
#include "support/fake_clock.h"
#include "support/loopback_socket.h"

namespace nyro::client {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

using test::loopback_socket;

struct Session : FakePorts {
  Session() {
    key.fill(0x42);
    player_link = *proto::Link::make(player, *host.local_address(), key, proto::Role::Player);
    host_link = *proto::Link::make(host, *player.local_address(), key, proto::Role::Host);
    stranger_link = *proto::Link::make(stranger, *player.local_address(), key, proto::Role::Host);
  }
  void send_frame(proto::Link& link, std::uint32_t number, const Bytes& data) {
    Bytes buffer;
    proto::cut_frame(number, proto::ChunkFlags::Keyframe, 0, data, false, buffer,
                     [&](std::span<const std::uint8_t> p) { link.send(1, p); });
  }
  Status run(const std::atomic<bool>& stop) {
    return receive_loop(player, *player_link, receiver, stop);
  }

  crypto::Key key;
  proto::Socket player = loopback_socket();
  proto::Socket host = loopback_socket();
  proto::Socket stranger = loopback_socket();
  std::shared_ptr<proto::Link> player_link, host_link, stranger_link;
  test::FakeClock clock;
  RecordingSender sender;
  Receiver receiver{with(sender), ReceiveConfig{1280, 720, 60, true, true, true, false},
                    std::nullopt, std::nullopt,
                    clock,        [] { return std::uint64_t{1}; }};
};

TEST(ReceiveLoop, OnlyTheHostCountsAndItsGoodbyeEndsTheSession) {
  Session s;
  s.send_frame(*s.stranger_link, 1, Bytes(100, 1));  // right key, wrong address
  // A datagram the player itself would seal: the direction byte does not match.
  auto wrong_role =
      proto::Link::make(s.host, *s.player.local_address(), s.key, proto::Role::Player);
  s.send_frame(**wrong_role, 1, Bytes(100, 2));
  s.send_frame(*s.host_link, 1, Bytes(100, 3));
  s.host_link->send(12, {});
  std::atomic<bool> stop{false};
  auto ended = s.run(stop);
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error(), "the PC ended the session");
  ASSERT_EQ(s.decoder.frames.size(), 1u);
  EXPECT_EQ(s.decoder.frames[0], Bytes(100, 3));
}

TEST(ReceiveLoop, SilenceEndsTheSession) {
  Session s;
  s.clock.advance(6001ms);
  std::atomic<bool> stop{false};
  auto ended = s.run(stop);
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error(), "lost connection to the PC");
}

TEST(ReceiveLoop, TheStopFlagEndsItWithoutAnError) {
  // Set before the loop starts, and set while it runs (once a frame has gone through it).
  Session before;
  std::atomic<bool> stop{true};
  EXPECT_TRUE(before.run(stop));

  Session s;
  stop = false;
  s.decoder.on_decode = [&] { stop = true; };
  s.send_frame(*s.host_link, 1, Bytes(100, 3));
  EXPECT_TRUE(s.run(stop));
  EXPECT_EQ(s.decoder.frames.size(), 1u);
}

TEST(ReceiveLoop, TheThreadReportsAndClosesTheWindow) {
  Session s;
  s.host_link->send(12, {});
  std::atomic<bool> stop{false};
  receive_thread(s.player, *s.player_link, s.receiver, stop, s.window, s.lines);
  EXPECT_EQ(s.lines.err_, std::vector<std::string>{"NYRO: the PC ended the session"});
  EXPECT_EQ(s.window.closes, 1);
}

}  // namespace
}  // namespace nyro::client
