// The player's side of pairing against a host side run here on loopback.
#include "client/connect/pairing.h"

#include <gtest/gtest.h>

#include <thread>

#include "client/connect/identity.h"
#include "proto/config.h"
#include "proto/handshake.h"
#include "proto/spake2.h"
#include "support/loopback_socket.h"
#include "support/temp_home.h"

namespace nyro::client {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

using test::loopback_socket;

// Passes a test password as bytes through crypto::bytes_of.
crypto::ByteView text(const char* t) { return crypto::bytes_of(t); }

// Answers one PairRequest as the host would, after sending `noise` first, and keeps its key.
struct FakeHost {
  // What to send back: the noise first (from `stranger` where marked), then the answer unless
  // `mangle` says otherwise.
  void serve(const char* password, std::function<void(Bytes&)> mangle, bool answer_from_stranger) {
    // The host answers one request. It waits up to 2 s, records the token and finishes SPAKE2 with
    // its own password. It then sends a one-byte datagram, maybe a spoilt answer from `stranger`,
    // and last the real answer, so pair() must skip the first two.
    worker = std::thread([=, this] {
      (void)socket.set_read_timeout(2s);
      Bytes buffer(2048);
      auto got = socket.receive(buffer);
      if (!got) return;
      auto request = proto::PairRequest::parse(std::span(buffer).first(got->size));
      if (!request) return;
      token = request->token;
      auto exchange = proto::Spake2::host(text(password));
      if (auto k = exchange.finish(request->message)) key = *k;
      proto::PairAnswer answer;
      answer.message.assign(exchange.message().begin(), exchange.message().end());
      Bytes datagram = answer.encode();
      (void)socket.send_to(Bytes{16}, got->from);  // one byte: not an answer
      if (answer_from_stranger) {
        // From another address, and spoilt: taking it would fail the pairing.
        Bytes spoilt = datagram;
        // The same byte change as the "our own side reflected" case, so pair() would fail if it
        // accepted this datagram.
        spoilt[1] = 'A';
        (void)stranger.send_to(spoilt, got->from);
      }
      if (mangle) mangle(datagram);
      (void)socket.send_to(datagram, got->from);
    });
  }
  // Joins before the members are destroyed, so the worker never uses a closed socket.
  ~FakeHost() {
    if (worker.joinable()) worker.join();
  }

  proto::Socket socket = loopback_socket();
  proto::Socket stranger = loopback_socket();
  std::thread worker;
  std::uint64_t token = 0;
  std::optional<crypto::Key> key;
};

TEST(Pairing, TheRightPasswordGivesTheHostsKey) {
  proto::Socket player = loopback_socket();
  FakeHost host;
  host.serve("123456", nullptr, true);
  auto key = pair(player, *host.socket.local_address(), 77, text("123456"));
  host.worker.join();
  ASSERT_TRUE(key) << key.error();
  ASSERT_TRUE(host.key);
  EXPECT_EQ(*key, *host.key);
  EXPECT_EQ(host.token, 77u);
}

// Both sides finish with a key, just different ones; the mismatch shows only when a later Hello is
// refused.
TEST(Pairing, AWrongPasswordIsNotNoticedHere) {
  proto::Socket player = loopback_socket();
  FakeHost host;
  host.serve("123456", nullptr, false);
  auto key = pair(player, *host.socket.local_address(), 77, text("654321"));
  host.worker.join();
  ASSERT_TRUE(key);
  ASSERT_TRUE(host.key);
  EXPECT_NE(*key, *host.key);
}

// The 400 ms wait keeps the no-answer cases short. An answer of 513 bytes is longer than pair()
// reads whole, so it is skipped and ends like no answer at all.
TEST(Pairing, Failures) {
  struct Case {
    const char* what;
    std::function<void(Bytes&)> mangle;
    bool host_answers;
    std::string error;  // "{}" stands for the host's address
  } cases[] = {
      {"a malformed answer", [](Bytes& d) { d.resize(2); }, true, "pairing failed"},
      {"our own side reflected", [](Bytes& d) { d[1] = 'A'; }, true, "pairing failed"},
      {"an answer too long to read whole is skipped", [](Bytes& d) { d.resize(513); }, true,
       "{} did not answer the pairing request"},
      {"no answer", nullptr, false, "{} did not answer the pairing request"},
  };
  for (const auto& c : cases) {
    proto::Socket player = loopback_socket();
    FakeHost host;
    if (c.host_answers) host.serve("1", c.mangle, false);
    auto key = pair(player, *host.socket.local_address(), 1, text("1"), 400ms);
    ASSERT_FALSE(key) << c.what;
    std::string expected = c.error;
    if (auto at = expected.find("{}"); at != std::string::npos) {
      expected.replace(at, 2, host.socket.local_address()->to_string());
    }
    EXPECT_EQ(key.error(), expected) << c.what;
  }
}

// Whitespace and one leading plus are accepted, and a valid file is left as it is. Letters or a
// value past the uint64 maximum produce a new odd token, written to the file in decimal, and a
// second call reads it back. TempHome keeps each case's file apart.
TEST(ClientToken, KeptInItsFile) {
  struct Case {
    const char* content;                 // nullptr: no file
    std::optional<std::uint64_t> token;  // nothing: a new odd token
  } cases[] = {{" 42 \n", 42},
               {"+18446744073709551615", 18446744073709551615ull},
               {"letters", std::nullopt},
               {"18446744073709551616", std::nullopt},
               {nullptr, std::nullopt}};
  for (const auto& c : cases) {
    test::TempHome home;
    if (c.content) home.write("client_token.txt", c.content);
    std::uint64_t token = proto::client_token();
    if (c.token) {
      EXPECT_EQ(token, *c.token);
      EXPECT_EQ(home.read("client_token.txt"), c.content);  // not rewritten
    } else {
      EXPECT_EQ(token & 1, 1u);
      EXPECT_EQ(home.read("client_token.txt"), std::to_string(token));
      EXPECT_EQ(proto::client_token(), token);
    }
  }
}

}  // namespace
}  // namespace nyro::client
