/*
 * Checks one direction of an encrypted link. Messages become compact JSON with sorted keys.
 * Sealing adds a 4-byte little-endian length prefix and a 16-byte tag. Frames open only in counter
 * order. Each LinkHalf holds a socket, a key and a counter, and each frame sealed or opened raises
 * the counter by one. Reader and sender tests run over a local socket pair, while the handshake
 * test gives derive_keys zero and low-order keys.
 */
#include "cloud/link_half.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

namespace nyro::cloud {
namespace {

// Sets every byte to fill, so two halves built with the same fill share a key.
crypto::Key key_of(std::uint8_t fill) {
  crypto::Key key;
  key.fill(fill);
  return key;
}

// Strips the 4-byte length prefix, leaving the body that open_body takes.
std::vector<std::uint8_t> body_of(const std::vector<std::uint8_t>& frame) {
  return {frame.begin() + 4, frame.end()};
}

TEST(Frames, APingWithId7IsTwentyBytesOfTextInAFrameOf36) {
  LinkHalf sender(SocketFd(), key_of(1));
  auto text = write_message({{"op", "ping"}, {"id", 7}});
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({"id":7,"op":"ping"})");
  auto frame = seal_frame(sender, *text);
  // 40 is the 4-byte prefix plus 20 bytes of text plus the 16-byte tag, and the prefix holds the
  // body length of 36, low byte first.
  EXPECT_EQ(frame.size(), 40u);
  EXPECT_EQ((std::vector<std::uint8_t>{frame.begin(), frame.begin() + 4}),
            (std::vector<std::uint8_t>{36, 0, 0, 0}));
  EXPECT_EQ(sender.counter, 1u);
  // The counter fills the first 8 nonce bytes, low byte first, and the last 4 stay zero.
  auto nonce = frame_nonce(0x0102030405060708ull);
  EXPECT_EQ(nonce, (crypto::Nonce{8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 0, 0}));
}

TEST(Frames, OpenOnlyInOrderAndOnlyWhenIntact) {
  LinkHalf sender(SocketFd(), key_of(2));
  LinkHalf receiver(SocketFd(), key_of(2));
  auto first = seal_frame(sender, "{\"a\":1}");
  auto second = seal_frame(sender, "{\"a\":2}");
  auto third = seal_frame(sender, "{\"a\":3}");

  EXPECT_EQ(*open_body(receiver, body_of(first)), "{\"a\":1}");
  EXPECT_EQ(open_body(receiver, body_of(first)).error(), "forged or corrupted frame");  // replay
  EXPECT_EQ(open_body(receiver, body_of(third)).error(), "forged or corrupted frame");  // gap
  auto flipped = body_of(second);
  flipped[3] ^= 0x40;
  EXPECT_EQ(open_body(receiver, flipped).error(), "forged or corrupted frame");
  // No refused body moved the counter, so the second frame is still the one that opens next.
  EXPECT_EQ(receiver.counter, 1u);
  EXPECT_EQ(*open_body(receiver, body_of(second)), "{\"a\":2}");
  // Bodies of 0 to 15 bytes are too short to hold a tag and get the same refusal.
  for (std::size_t n = 0; n < 16; ++n) {
    EXPECT_EQ(open_body(receiver, std::vector<std::uint8_t>(n)).error(),
              "forged or corrupted frame");
  }
}

TEST(Frames, TextThatIsNotUtf8IsRefusedAndJunkIsNoMessage) {
  LinkHalf sender(SocketFd(), key_of(3));
  LinkHalf receiver(SocketFd(), key_of(3));
  EXPECT_EQ(open_body(receiver, body_of(seal_frame(sender, "{\"x\":\"\xff\"}"))).error(),
            "not text");
  EXPECT_FALSE(parse_message("not json {"));
  EXPECT_EQ(*parse_message("[1]"), nlohmann::json::array({1}));
  EXPECT_FALSE(write_message({{"x", "\xff"}}));
}

TEST(Frames, TheReaderTakesBodiesUpTo262144Bytes) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  LinkHalf ours{SocketFd{pair[0]}, key_of(4)};
  LinkHalf theirs{SocketFd{pair[1]}, key_of(4)};
  // The two quotes make the text valid JSON, and with the 16-byte tag the body is exactly
  // kMaxFrame bytes.
  std::string text = "\"" + std::string(kMaxFrame - 16 - 2, 'a') + "\"";
  std::thread writer([&] {
    auto frame = seal_frame(theirs, text);
    ASSERT_TRUE(send_all(theirs.socket.get(), frame));
    std::vector<std::uint8_t> too_large{0x01, 0x00, 0x04, 0x00};  // 262145
    ASSERT_TRUE(send_all(theirs.socket.get(), too_large));
  });
  auto largest = read_text(ours);
  ASSERT_TRUE(largest) << largest.error();
  EXPECT_EQ(largest->size(), kMaxFrame - 16);
  EXPECT_EQ(read_text(ours).error(), "frame too large");
  writer.join();
}

TEST(Frames, ASendToAPeerThatStopsReadingGivesUpAfterItsTimeOut) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  SocketFd ours{pair[0]};
  SocketFd theirs{pair[1]};  // never read
  ASSERT_TRUE(set_send_timeout(ours.get(), std::chrono::milliseconds(200)));
  // 64 MiB is far more than the socket buffer holds, so the send blocks until the 200 ms timeout
  // stops it.
  std::vector<std::uint8_t> lots(64 << 20);
  auto started = std::chrono::steady_clock::now();
  Status sent = send_all(ours.get(), lots);
  EXPECT_FALSE(sent);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}

TEST(Handshake, AServerKeyOfLowOrderOrZerosFails) {
  crypto::Key secret = crypto::random_array<32>();
  crypto::Key zero{};
  crypto::Key one{};
  one[0] = 1;  // the point of order one
  crypto::Key good = key_of(9);
  EXPECT_FALSE(derive_keys(secret, good, zero, good));
  EXPECT_FALSE(derive_keys(secret, good, one, good));
  EXPECT_FALSE(derive_keys(secret, good, good, zero));
  auto keys = derive_keys(secret, good, good, good);
  ASSERT_TRUE(keys);
  // Each direction gets its own key.
  EXPECT_NE(keys->send, keys->receive);
}

}  // namespace
}  // namespace nyro::cloud
