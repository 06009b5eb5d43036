// The player's side of the handshake against the real host: discovery finds it, pairing with
// the PIN it shows gives a key its hello check accepts, and a wrong PIN is refused.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "client/connect/discovery.h"
#include "client/connect/identity.h"
#include "client/connect/keep_admitted.h"
#include "client/connect/known_hosts.h"
#include "client/connect/pairing.h"
#include "client/input/pad_loop.h"
#include "client/receive/fake_ports.h"
#include "client/receive/receive_loop.h"
#include "proto/config.h"
#include "proto/handshake.h"
#include "proto/key_file.h"
#include "proto/key_schedule.h"
#include "proto/link.h"
#include "proto/now.h"
#include "proto/socket.h"
#include "support/line_process.h"
#include "support/temp_home.h"

namespace nyro::client {
namespace {

using namespace std::chrono_literals;

// `nyro host` as a child process, with its own configuration folder, until the test ends.
// Standard input stays open while the test runs: its end would stop the host.
class Host : public test::LineProcess {
 public:
  explicit Host(const std::filesystem::path& home, const char* fec = nullptr)
      : LineProcess({NYRO_BINARY, "host"}, host_env(home, fec), /*capture_errors=*/true),
        home_(home) {}
  ~Host() { terminate(30s); }

  std::uint64_t host_id() const {
    std::ifstream in(home_ / "host_id.txt");
    std::uint64_t id = 0;
    in >> id;
    return id;
  }

 private:
  static std::vector<std::string> host_env(const std::filesystem::path& home, const char* fec) {
    std::filesystem::create_directories(home);
    std::vector<std::string> env = {"NYRO_HOME=" + home.string()};
    if (fec != nullptr) env.push_back(std::string("NYRO_FEC=") + fec);
    return env;
  }

  std::filesystem::path home_;
};

// The value of `key=` in a status line, up to the next blank.
std::string field(const std::string& line, const std::string& key) {
  auto at = line.find(" " + key + "=");
  if (at == std::string::npos) return {};
  at += key.size() + 2;
  return line.substr(at, line.find(' ', at) - at);
}

const proto::SocketAddress kHost = *proto::SocketAddress::parse_ip("127.0.0.1", 47810);

// Sends Hellos until the host answers; the answer's status, or nothing after 30 s.
std::optional<proto::HelloStatus> hello(const proto::Socket& socket, std::uint64_t token,
                                        const std::optional<crypto::Key>& key,
                                        proto::Nonce16* nonce = nullptr,
                                        std::vector<std::uint8_t>* sent = nullptr) {
  proto::Hello h;
  h.token = token;
  h.width = 640;
  h.height = 480;
  h.fps = 30;
  h.kbps = 5000;
  h.client_nonce = crypto::random_array<16>();
  if (nonce != nullptr) *nonce = h.client_nonce;
  if (key) h.tag = proto::hello_tag(*key, h.client_nonce, token);
  h.name = "player test";
  if (sent != nullptr) *sent = h.encode();
  (void)socket.set_read_timeout(300ms);
  std::vector<std::uint8_t> buffer(2048);
  auto until = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < until) {
    (void)socket.send_to(h.encode(), kHost);
    auto got = socket.receive(buffer);
    if (!got || !(got->from == kHost)) continue;
    if (auto status = proto::HelloStatus::parse(std::span(buffer).first(got->size))) return status;
  }
  return std::nullopt;
}

crypto::ByteView text(const std::string& t) { return crypto::bytes_of(t); }

class PlayerAgainstHost : public ::testing::Test {
 protected:
  void SetUp() override {
    // Parity on for every frame, so the stream test sees repairs.
    host_ = std::make_unique<Host>(home_.root() / "host", "1");
    auto banner = host_->wait_line("@host ");
    if (!banner) {
      if (host_->wait_error("not built yet", 2s)) {
        GTEST_SKIP() << "the host reports it is not built yet: " << host_->errors();
      }
      FAIL() << "the host printed no @host line; standard error: " << host_->errors();
    }
    pin_ = field(*banner, "pin");
    ASSERT_EQ(pin_.size(), 6u) << *banner;
    auto socket = proto::make_socket(0);
    ASSERT_TRUE(socket) << socket.error();
    socket_ = std::move(*socket);
  }

  // The test's own guest pairs with the PIN and is admitted; `sent` is its admitted Hello.
  void admit_guest(std::vector<std::uint8_t>& sent) {
    const std::uint64_t token = proto::client_token();
    auto key = pair(socket_, kHost, token, text(pin_));
    ASSERT_TRUE(key) << key.error();
    auto admitted = hello(socket_, token, *key, nullptr, &sent);
    ASSERT_TRUE(admitted);
    ASSERT_EQ(admitted->status, proto::AdmitStatus::Admitted);
    ASSERT_TRUE(host_->wait_line("@guest ")) << host_->transcript();
  }

  test::TempHome home_;  // the player's configuration folder; the host's lies inside it
  std::unique_ptr<Host> host_;
  std::string pin_;
  proto::Socket socket_;
};

TEST_F(PlayerAgainstHost, DiscoveryFindsIt) {
  auto found = discover(socket_);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].address, kHost);
  EXPECT_EQ(found[0].host_id, host_->host_id());
}

TEST_F(PlayerAgainstHost, PairingWithThePinGivesAKeyTheHostAccepts) {
  std::uint64_t token = proto::client_token();
  auto first = hello(socket_, token, std::nullopt);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, proto::AdmitStatus::PinNeeded);

  auto key = pair(socket_, kHost, token, text(pin_));
  ASSERT_TRUE(key) << key.error();
  // Kept as the session would keep it, and read back from "hosts.txt".
  proto::KeyMap keys = proto::load_keys("hosts.txt");
  ASSERT_TRUE(remember_host_key(keys, first->host_id, *key, KeyOrigin::local));
  ASSERT_TRUE(proto::save_keys("hosts.txt", keys));
  auto stored = proto::load_keys("hosts.txt");
  ASSERT_EQ(stored.count(first->host_id), 1u);

  auto admitted = hello(socket_, token, stored.at(first->host_id));
  ASSERT_TRUE(admitted);
  EXPECT_EQ(admitted->status, proto::AdmitStatus::Admitted);
  EXPECT_EQ(admitted->host_id, first->host_id);
  EXPECT_GT(admitted->width, 0);
}

TEST_F(PlayerAgainstHost, AWrongPinIsRefusedAtTheNextHello) {
  std::uint64_t token = proto::client_token();
  std::string wrong = pin_ == "123456" ? "654321" : "123456";
  auto key = pair(socket_, kHost, token, text(wrong));
  ASSERT_TRUE(key) << key.error();  // the exchange itself completes
  auto answer = hello(socket_, token, *key);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, proto::AdmitStatus::PinNeeded);
}

// `nyro play` with a wrong PIN and a standard input that has ended (no terminal): one pairing
// request, then the wrong-PIN result; the host keeps its PIN.
TEST_F(PlayerAgainstHost, AWrongPinWithNoMoreInputEndsThePlayerAndKeepsThePin) {
  const std::string wrong = pin_ == "123456" ? "654321" : "123456";
  test::LineProcess play(
      {NYRO_BINARY, "play", "127.0.0.1", "--pin", wrong, "--h264", "--res", "640x360"}, {},
      /*capture_errors=*/true);
  play.close_input();
  EXPECT_EQ(play.wait_exit(60s), 1) << play.transcript();
  EXPECT_TRUE(play.errors().ends_with("NYRO: wrong PIN\n")) << play.errors();
  EXPECT_TRUE(play.has_line("That PIN was not accepted.")) << play.transcript();
  EXPECT_EQ(host_->count_prefix("@host "), 1) << host_->transcript();
  EXPECT_EQ(host_->count_prefix("[host] too many wrong PIN attempts"), 0) << host_->transcript();
}

// `nyro play` with no display to show the picture on fails at once with the window's message,
// before anything reaches the host: with the right PIN a call would have paired and joined (or,
// with someone playing, left a join request for the owner). A guest of the test's own comes
// after it; its line is the first the host prints about anyone.
TEST_F(PlayerAgainstHost, WithoutADisplayThePlayerNeverCallsTheHost) {
  const std::filesystem::path player_home = home_.root() / "player";
  std::filesystem::create_directories(player_home);
  test::LineProcess play(
      {NYRO_BINARY, "play", "127.0.0.1", "--pin", pin_, "--no-prompt", "--h264", "--res",
       "640x360"},
      {"NYRO_HOME=" + player_home.string(), "DISPLAY=", "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER="},
      /*capture_errors=*/true);
  EXPECT_EQ(play.wait_exit(60s), 1) << play.transcript();
  EXPECT_NE(
      play.errors().find("NYRO: cannot create window: no display to show the picture on (no X11 or "
                         "Wayland display could be opened)\n"),
      std::string::npos)
      << play.transcript();
  EXPECT_EQ(play.output().find("@connected"), std::string::npos) << play.transcript();

  const std::uint64_t token = proto::client_token();
  auto key = pair(socket_, kHost, token, text(pin_));
  ASSERT_TRUE(key) << key.error();
  auto admitted = hello(socket_, token, *key);
  ASSERT_TRUE(admitted);
  EXPECT_EQ(admitted->status, proto::AdmitStatus::Admitted);
  auto guest = host_->wait_line("@guest ");
  ASSERT_TRUE(guest) << host_->transcript();
  EXPECT_NE(guest->find(" name=player test"), std::string::npos) << *guest;
  EXPECT_EQ(host_->count_prefix("@guest "), 1) << host_->transcript();
  EXPECT_EQ(host_->count_prefix("@request "), 0) << host_->transcript();
  EXPECT_FALSE(std::filesystem::exists(player_home / "hosts.txt"));
}

// A player whose window and decoder take longer to open than the host waits for a silent guest
// stays admitted: its admitted Hello, sent again, keeps it in the session until it speaks.
TEST_F(PlayerAgainstHost, APlayerStillSettingUpIsKeptByItsRepeatedHello) {
  std::vector<std::uint8_t> sent;
  ASSERT_NO_FATAL_FAILURE(admit_guest(sent));
  host_->mark();
  {
    const KeepAdmitted present(socket_, kHost, sent);
    // The host's statistics come once a second of its own clock: eight of them outlast its 5 s.
    EXPECT_GE(host_->wait_count("@hstats ", 8, 120s), 8) << host_->transcript();
    EXPECT_EQ(host_->count_prefix("@left "), 0) << host_->transcript();
  }
  // Without it the same player is dropped as silent.
  ASSERT_TRUE(host_->wait_line("@left ", 60s)) << host_->transcript();
  EXPECT_TRUE(host_->has_line("[host] player test (127.0.0.1) left (went silent)"))
      << host_->transcript();
}

// A device that pairs while someone plays and is declined by the owner keeps the key the host
// now knows it by: `nyro play` comes back without a PIN, waits for the owner again and is let in.
TEST_F(PlayerAgainstHost, ADeclinedDeviceComesBackWithoutAPinAndWaitsAgain) {
  // The test's own guest plays, so the next device needs the owner's answer.
  std::vector<std::uint8_t> sent;
  ASSERT_NO_FATAL_FAILURE(admit_guest(sent));
  const KeepAdmitted present(socket_, kHost, sent);

  // The device has a configuration folder (and so a token) of its own.
  const std::filesystem::path player_home = home_.root() / "player";
  std::filesystem::create_directories(player_home);
  const std::vector<std::string> env = {"NYRO_HOME=" + player_home.string()};
  const std::vector<std::string> play = {NYRO_BINARY, "play",  "127.0.0.1", "--no-prompt",
                                         "--h264",    "--res", "640x360"};
  std::vector<std::string> with_pin = play;
  with_pin.insert(with_pin.end(), {"--pin", pin_});

  host_->mark();
  {
    test::LineProcess declined(with_pin, env, /*capture_errors=*/true);
    ASSERT_TRUE(declined.wait_line("@waiting")) << declined.transcript();
    auto request = host_->wait_line("@request ");
    ASSERT_TRUE(request) << host_->transcript();
    ASSERT_TRUE(host_->write("deny " + field(*request, "token")));
    EXPECT_EQ(declined.wait_exit(60s), 1) << declined.transcript();
    EXPECT_TRUE(declined.errors().ends_with("NYRO: the PC owner declined\n")) << declined.errors();
  }

  host_->mark();
  test::LineProcess again(play, env, /*capture_errors=*/true);
  ASSERT_TRUE(again.wait_line("@waiting")) << again.transcript() << again.errors();
  auto request = host_->wait_line("@request ");
  ASSERT_TRUE(request) << host_->transcript();
  ASSERT_TRUE(host_->write("accept " + field(*request, "token")));
  EXPECT_TRUE(again.wait_line("@connected ")) << again.transcript() << again.errors();
  EXPECT_FALSE(again.has_line("@needpin")) << again.transcript();
  again.terminate(30s);
}

TEST_F(PlayerAgainstHost, TheStreamIsReassembledRepairedAndDecodedInOrder) {
  std::uint64_t token = proto::client_token();
  ASSERT_TRUE(hello(socket_, token, std::nullopt));
  auto key = pair(socket_, kHost, token, text(pin_));
  ASSERT_TRUE(key) << key.error();
  proto::Nonce16 nonce{};
  auto admitted = hello(socket_, token, *key, &nonce);
  ASSERT_TRUE(admitted);
  ASSERT_EQ(admitted->status, proto::AdmitStatus::Admitted);
  auto link = proto::Link::make(
      socket_, kHost, proto::session_key(*key, nonce, admitted->host_nonce), proto::Role::Player);
  ASSERT_TRUE(link) << link.error();

  LinkSender sender(*link);
  FakePorts fakes;
  // One video datagram in ten lost from the start: parity and keyframe requests make it good.
  // (How often a repair happens depends on how busy the screen is; the repair itself is
  // checked byte for byte in the unit tests.)
  Receiver receiver(
      fakes.with(sender),
      ReceiveConfig{admitted->width, admitted->height, admitted->fps, false, false, false, false},
      RateControl(10, system_clock().now()), TestDrop::parse("10:0:60"), system_clock(),
      proto::now_us);
  // The pad thread keeps the session alive with its pings.
  PadLoop pad_loop_state(fakes.pads, sender, system_clock(), proto::now_us, PadOptions{}, [] {});
  std::atomic<bool> stop{false};
  // The loop stops itself, on its own thread, once a frame was decoded, a Pong came back and a
  // statistics second was printed; a deadline keeps a broken stream from hanging the test.
  fakes.decoder.on_decode = [&] {
    if (receiver.round_trip().offset_us() && !fakes.lines.out_.empty()) stop = true;
  };
  std::thread pinger([&] { pad_loop(pad_loop_state, stop); });
  std::thread deadline([&] {
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (!stop && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
    stop = true;
  });
  auto ended = receive_loop(socket_, **link, receiver, stop);
  deadline.join();
  pinger.join();
  EXPECT_TRUE(ended) << ended.error();

  ASSERT_FALSE(fakes.decoder.frames.empty()) << "no frame arrived whole";
  // Decoding starts at a keyframe, which begins with a start code.
  const auto& first = fakes.decoder.frames.front();
  ASSERT_GE(first.size(), 4u);
  bool start_code = (first[0] == 0 && first[1] == 0 && first[2] == 1) ||
                    (first[0] == 0 && first[1] == 0 && first[2] == 0 && first[3] == 1);
  EXPECT_TRUE(start_code);
  EXPECT_TRUE(receiver.round_trip().offset_us()) << "no Pong came back";
  EXPECT_FALSE(fakes.lines.out_.empty());  // statistics lines
}

TEST(PlayerNetwork, NoRouteMeansNoLocalAddress) {
  // The namespace has only its loopback interface: no route towards the local network.
  EXPECT_TRUE(local_ips().empty());
}

}  // namespace
}  // namespace nyro::client
