// The real host process, driven by scripted players over loopback. Runs in a network namespace
// of its own on a virtual display; every check reads the host's lines or the datagrams it sends.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "host/e2e/host_process.h"
#include "host/e2e/pairing.h"
#include "host/player_kit.h"
#include "proto/key_file.h"
#include "proto/messages.h"
#include "proto/packet_kind.h"
#include "proto/wire.h"
#include "support/process.h"

namespace nyro::test {
namespace {

using namespace std::chrono_literals;
using proto::AdmitStatus;
using proto::PacketKind;

// Sends a guest's admitting hello once a second, from the guest's socket, until it goes out of
// scope: the host takes it as the guest's sign of life while the test waits on something else
// for longer than the host waits for a silent guest.
class KeepPresent {
 public:
  KeepPresent(TestPlayer& guest, crypto::Bytes hello, const proto::SocketAddress& host)
      : thread_(
            [&socket = guest.socket(), bytes = std::move(hello), to = host](std::stop_token stop) {
              std::mutex mu;
              std::condition_variable_any wake;
              std::unique_lock lock(mu);
              while (!stop.stop_requested()) {
                (void)socket.send_to(bytes, to);
                (void)wake.wait_for(lock, stop, 1s, [] { return false; });
              }
            }) {}

 private:
  std::jthread thread_;
};

// Whether `p`'s session runs: its Ping comes back as a Pong with the same clock.
bool answers_ping(TestPlayer& p, std::uint64_t clock_us) {
  const auto ping = proto::Ping{clock_us}.encode();
  p.send_sealed(kind(PacketKind::Ping), crypto::Bytes(ping.begin(), ping.end()));
  const auto pong = p.receive_sealed(kind(PacketKind::Pong));
  const auto parsed = pong ? proto::Pong::parse(*pong) : std::nullopt;
  return parsed && parsed->echo_us == clock_us;
}

class HostE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/nyro-host-e2e-XXXXXX";
    home_ = mkdtemp(dir);
    setenv("NYRO_HOME", home_.c_str(), 1);  // key files written by the test go there too
  }
  void TearDown() override {
    host_.reset();
    std::filesystem::remove_all(home_);
  }

  void start_host() {
    host_ = std::make_unique<HostProcess>(home_);
    auto line = host_->wait_line("@host ");
    ASSERT_TRUE(line) << host_->transcript();
    pin_ = line->substr(line->find(" pin=") + 5);
    ASSERT_EQ(pin_.size(), 6u) << *line;
    ASSERT_TRUE(host_->wait_line("Waiting for players on the same network...  (Ctrl+C to stop)"));
  }

  // A key known to the host for `player`, written before the host starts.
  crypto::Key stored_key(std::uint64_t token) {
    auto keys = proto::load_keys("paired.txt");
    keys[token] = crypto::random_array<32>();
    EXPECT_TRUE(proto::save_keys("paired.txt", keys));
    return keys[token];
  }

  std::optional<proto::HelloStatus> hello(TestPlayer& p, const std::optional<crypto::Key>& key,
                                          bool hevc = false) {
    p.send(p.hello(key, 1280, 720, hevc), host_addr_);
    return p.status(host_addr_);
  }

  // Admits `p` with `key`, through the owner's approval when the host asks for it.
  void admit(TestPlayer& p, const crypto::Key& key) {
    auto s = hello(p, key);
    ASSERT_TRUE(s) << host_->transcript();
    if (s->status == AdmitStatus::AwaitingApproval) {
      host_->command("accept " + std::to_string(p.token()));
      ASSERT_TRUE(host_->wait_line("@resolved token=" + std::to_string(p.token())));
      s = hello(p, key);
      ASSERT_TRUE(s);
    }
    ASSERT_EQ(s->status, AdmitStatus::Admitted) << host_->transcript();
    p.join(*s, key, host_addr_);
  }

  // `nyro play` towards this PC with the configuration folder `player_home`, `extra` arguments,
  // no sound server and its standard input ended (nobody to type a PIN).
  std::unique_ptr<LineProcess> play(const std::string& player_home,
                                    const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {NYRO_BINARY, "play",         "127.0.0.1", "--no-prompt",
                                     "--h264",    "--no-gamepad", "--res",     "640x360"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    auto player = std::make_unique<LineProcess>(
        argv,
        std::vector<std::string>{"NYRO_HOME=" + player_home, "PULSE_SERVER=unix:/nonexistent"},
        /*capture_errors=*/true);
    player->close_input();
    return player;
  }

  // Sends `datagram` from `from`; true when the host answers it with nothing. The host handles
  // datagrams in order: a discovery probe sent next is answered, and an answer to the first would
  // come before that. Other datagrams are passed over: the socket may still hold video sent
  // before.
  bool unanswered(TestPlayer& from, const crypto::Bytes& datagram) {
    from.send(datagram, host_addr_);
    const auto probe = proto::DiscoveryProbe::encode();
    from.send(crypto::Bytes(probe.begin(), probe.end()), host_addr_);
    while (auto got = from.receive(host_addr_)) {
      if (proto::HelloStatus::parse(*got)) return false;
      if (proto::DiscoveryAnswer::parse(*got)) return true;
    }
    return false;
  }

  std::string home_;
  std::unique_ptr<HostProcess> host_;
  std::string pin_;
  proto::SocketAddress host_addr_ = proto::SocketAddress::ipv4(0x7F000001, 47810);
};

TEST_F(HostE2E, AnswersDiscoveryAndASecondHostCannotStart) {
  start_host();
  EXPECT_TRUE(host_->has_line("NYRO host \"E2E-PC\" is ready."));
  EXPECT_TRUE(host_->has_line("  Sharing : the whole screen"));
  TestPlayer p;
  const auto probe = proto::DiscoveryProbe::encode();
  p.send(crypto::Bytes(probe.begin(), probe.end()), host_addr_);
  auto answer = p.receive(host_addr_);
  ASSERT_TRUE(answer);
  auto parsed = proto::DiscoveryAnswer::parse(*answer);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->name, "E2E-PC");
  std::ifstream id_file(home_ + "/host_id.txt");
  std::uint64_t id = 0;
  id_file >> id;
  EXPECT_EQ(parsed->host_id, id);
  EXPECT_EQ(id % 2, 1u);

  auto second = run_process({NYRO_BINARY, "host"}, {"NYRO_HOME=" + home_});
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_TRUE(second.err.starts_with("NYRO: cannot open UDP port 47810: ")) << second.err;
  EXPECT_TRUE(second.err.ends_with(" (is NYRO host already running?)\n")) << second.err;
}

TEST_F(HostE2E, BannerNamesTheLanAddressAndThePin) {
  // A 192.168.0.0/16 network, whose broadcast address is the one the host routes towards.
  ASSERT_EQ(run_process({"/bin/sh", "-c", "ip addr add 192.168.1.1/16 dev lo"}).exit_code, 0);
  start_host();
  run_process({"/bin/sh", "-c", "ip addr del 192.168.1.1/16 dev lo"});
  EXPECT_TRUE(host_->has_line("  Address : 192.168.1.1:47810")) << host_->transcript();
  EXPECT_TRUE(
      host_->has_line("  PIN     : " + pin_ + "   (needed the first time a device connects)"));
  EXPECT_TRUE(host_->has_line("@host name=E2E-PC ip=192.168.1.1 pin=" + pin_));
}

TEST_F(HostE2E, PairsWithTheRightPinOnly) {
  start_host();
  TestPlayer p("127.0.0.1", 31);
  const std::string wrong = pin_ == "123456" ? "654321" : "123456";
  auto bad = pair_with(p, host_addr_, wrong);
  ASSERT_TRUE(bad);  // the host answers a wrong PIN too, with a key nobody shares
  EXPECT_EQ(hello(p, *bad)->status, AdmitStatus::PinNeeded);

  auto good = pair_with(p, host_addr_, pin_);
  ASSERT_TRUE(good);
  p.new_nonce();
  auto s = hello(p, *good);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->status, AdmitStatus::Admitted);
  EXPECT_TRUE(host_->wait_line("[host] paired new device " + p.address().to_string()));
  EXPECT_TRUE(
      host_->wait_line("@guest token=31 ip=127.0.0.1 kbm=1 owner=1 net=0 name=Test player"));
  EXPECT_TRUE(host_->wait_line("@stream w=1280 h=720 fps=60"));
  EXPECT_EQ(proto::load_keys("paired.txt").at(31), *good);
  std::ifstream labels(home_ + "/paired_labels.txt");
  std::string line;
  std::getline(labels, line);
  EXPECT_TRUE(line.starts_with("31 127.0.0.1|")) << line;
}

TEST_F(HostE2E, PinRotatesAfterEightRequestsAndPairingPauses) {
  start_host();
  TestPlayer p("127.0.0.1", 32);
  const std::string first_pin = pin_;
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(pair_with(p, host_addr_, "000000")) << i;
  host_->mark();
  // The ninth draws a new PIN and is refused.
  auto ninth = pair_request(p, host_addr_, "000000");
  ASSERT_TRUE(ninth);
  auto refused = proto::HelloStatus::parse(*ninth);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, AdmitStatus::PinNeeded);
  EXPECT_TRUE(host_->wait_line("[host] too many wrong PIN attempts: new PIN issued"));
  auto announced = host_->wait_line("@host ");
  ASSERT_TRUE(announced);
  const std::string new_pin = announced->substr(announced->find(" pin=") + 5);
  // During the back-off even the new PIN pairs nothing.
  auto paused = pair_request(p, host_addr_, new_pin);
  ASSERT_TRUE(paused);
  EXPECT_EQ(paused->at(0), kind(PacketKind::HelloStatus));
  EXPECT_EQ(pair_with(p, host_addr_, new_pin), std::nullopt);
}

TEST_F(HostE2E, HelloTagIsCheckedAgainstTheStoredKey) {
  auto key = stored_key(40);
  start_host();
  TestPlayer wrong("127.0.0.1", 40), unknown("127.0.0.1", 41), right("127.0.0.1", 40);
  EXPECT_EQ(hello(wrong, crypto::random_array<32>())->status, AdmitStatus::PinNeeded);
  EXPECT_EQ(hello(unknown, std::nullopt)->status, AdmitStatus::PinNeeded);
  auto s = hello(right, key);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->status, AdmitStatus::Admitted);
  EXPECT_EQ(s->width, 1280);
  EXPECT_EQ(s->height, 720);
  EXPECT_EQ(s->fps, 60);
}

TEST_F(HostE2E, OwnerAcceptsAndDeniesAndTheFifthIsRefused) {
  std::vector<crypto::Key> keys;
  for (std::uint64_t t = 1; t <= 6; ++t) keys.push_back(stored_key(t));
  start_host();
  std::vector<std::unique_ptr<TestPlayer>> players;
  for (std::uint64_t t = 1; t <= 6; ++t)
    players.push_back(std::make_unique<TestPlayer>("127.0.0.1", t));
  admit(*players[0], keys[0]);
  ASSERT_TRUE(host_->wait_line("@guest token=1 ip=127.0.0.1 kbm=1 owner=1 net=0"));

  // Deny: the next hello is declined.
  EXPECT_EQ(hello(*players[1], keys[1])->status, AdmitStatus::AwaitingApproval);
  EXPECT_TRUE(host_->wait_line("@request token=2 ip=127.0.0.1 net=0 name=Test player"));
  host_->command("deny 2");
  EXPECT_TRUE(host_->wait_line("@resolved token=2"));
  EXPECT_EQ(hello(*players[1], keys[1])->status, AdmitStatus::Declined);

  // Accept three more: four guests, the later ones without keyboard and mouse.
  for (std::size_t i = 2; i < 5; ++i) admit(*players[i], keys[i]);
  EXPECT_TRUE(host_->wait_line("@guest token=3 ip=127.0.0.1 kbm=0 owner=0 net=0"));
  EXPECT_TRUE(host_->wait_line("@guest token=5 ip=127.0.0.1 kbm=0 owner=0 net=0"));
  EXPECT_EQ(hello(*players[5], keys[5])->status, AdmitStatus::RoomFull);
}

TEST_F(HostE2E, KickByeAndSilenceEndGuests) {
  auto k1 = stored_key(1), k2 = stored_key(2), k3 = stored_key(3);
  start_host();
  TestPlayer a("127.0.0.1", 1), b("127.0.0.1", 2), c("127.0.0.1", 3);
  admit(a, k1);
  admit(b, k2);
  admit(c, k3);

  host_->command("kick 2");
  EXPECT_TRUE(host_->wait_line("[host] Test player (127.0.0.1) left (removed by the PC)"));
  EXPECT_TRUE(host_->wait_line("@left token=2"));
  EXPECT_TRUE(b.receive_sealed(kind(PacketKind::Bye)));

  host_->mark();
  a.send_sealed(kind(PacketKind::Bye), {});
  EXPECT_TRUE(host_->wait_line("[host] Test player (127.0.0.1) left"));
  EXPECT_TRUE(host_->wait_line("@left token=1"));
  EXPECT_EQ(host_->count_prefix("@ended"), 0);

  // The last guest says nothing: gone after five seconds, and the stream with it.
  host_->mark();
  EXPECT_TRUE(host_->wait_line("[host] Test player (127.0.0.1) left (went silent)", 30s));
  EXPECT_TRUE(host_->wait_line("@left token=3"));
  EXPECT_TRUE(host_->wait_line("@ended"));
}

// A stop signal or the end of standard input sends the guest away the normal way and ends the
// host with success, with a line saying why. Stop signals that come while it is ending (as the
// controller's SIGTERM after it closed the input) do not cut its clean-up short.
TEST_F(HostE2E, StoppedHostSaysByeAndExitsWithSuccess) {
  struct Case {
    const char* name;
    int signal;  // 0: standard input ends
    const char* why;
    bool signals_while_ending = false;
  };
  const Case cases[] = {{"SIGTERM", SIGTERM, "asked to stop (SIGTERM)"},
                        {"SIGINT", SIGINT, "Ctrl+C (SIGINT)"},
                        {"SIGHUP", SIGHUP, "its terminal closed (SIGHUP)"},
                        {"end", 0, "standard input was closed"},
                        {"end, then SIGTERM", 0, "standard input was closed", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto key = stored_key(4);
    start_host();
    TestPlayer p("127.0.0.1", 4);
    admit(p, key);
    ASSERT_TRUE(host_->wait_line("@stream ")) << host_->transcript();
    host_->mark();
    if (c.signal != 0) {
      host_->signal(c.signal);
    } else {
      host_->close_input();
    }
    EXPECT_TRUE(p.receive_sealed(kind(PacketKind::Bye), 10s));
    EXPECT_TRUE(host_->wait_line(std::string("[host] stopping: ") + c.why));
    EXPECT_TRUE(host_->wait_line("[host] Test player (127.0.0.1) left (the host stopped)"));
    EXPECT_TRUE(host_->wait_line("@left token=4"));
    EXPECT_TRUE(host_->wait_line("@ended"));
    std::optional<int> code;
    if (c.signals_while_ending) {
      const auto until = std::chrono::steady_clock::now() + 10s;
      while (!code && std::chrono::steady_clock::now() < until) {
        host_->signal(SIGTERM);
        code = host_->wait_exit(1ms);
      }
    } else {
      code = host_->wait_exit(10s);
    }
    EXPECT_EQ(code, 0) << host_->transcript();
    // The encoder library's own lines stay off the terminal unless NYRO_DEBUG asks for them.
    EXPECT_EQ(host_->errors().find(" @ 0x"), std::string::npos) << host_->errors();
    host_.reset();
  }
}

TEST_F(HostE2E, PingRateAndReplayedHello) {
  auto key = stored_key(7);
  start_host();
  TestPlayer p("127.0.0.1", 7);
  const auto hello_bytes = p.hello(key);
  p.send(hello_bytes, host_addr_);
  auto s = p.status(host_addr_);
  ASSERT_TRUE(s);
  ASSERT_EQ(s->status, AdmitStatus::Admitted);
  p.join(*s, key, host_addr_);

  proto::Ping ping{123456789};
  auto ping_bytes = ping.encode();
  p.send_sealed(kind(PacketKind::Ping), crypto::Bytes(ping_bytes.begin(), ping_bytes.end()));
  auto pong = p.receive_sealed(kind(PacketKind::Pong));
  ASSERT_TRUE(pong);
  EXPECT_EQ(proto::Pong::parse(*pong)->echo_us, 123456789u);

  auto rate = [](std::uint32_t kbps) {
    crypto::Bytes payload(4);
    for (int i = 0; i < 4; ++i) payload[static_cast<std::size_t>(i)] = (kbps >> (8 * i)) & 0xff;
    return payload;
  };
  p.send_sealed(kind(PacketKind::RateRequest), rate(100));
  EXPECT_TRUE(host_->wait_line("@rate kbps=500 full=20000"));
  p.send_sealed(kind(PacketKind::RateRequest), rate(400000));
  EXPECT_TRUE(host_->wait_line("@rate kbps=20000 full=20000"));

  // The admitted hello, copied and sent from 127.0.0.2: no answer, the guest stays.
  TestPlayer copycat("127.0.0.2", 7);
  copycat.send(hello_bytes, host_addr_);
  EXPECT_FALSE(copycat.receive(host_addr_, 500ms));
  p.send_sealed(kind(PacketKind::Ping), crypto::Bytes(ping_bytes.begin(), ping_bytes.end()));
  EXPECT_TRUE(p.receive_sealed(kind(PacketKind::Pong)));
  EXPECT_EQ(host_->count_prefix("@left"), 0) << host_->transcript();
}

// Hellos travel in the clear. The hello of a session that has ended, sent again from another
// address or from the player's own, is not answered: with nobody playing it starts no guest and
// no stream, and later, while the player plays on under a new hello, it does not disturb it.
TEST_F(HostE2E, HellosOfEndedSessionsGetNoAnswer) {
  auto key = stored_key(9);
  start_host();
  TestPlayer p("127.0.0.1", 9), copier("127.0.0.3", 9);
  const auto first = p.hello(key);
  admit(p, key);
  ASSERT_TRUE(host_->wait_line("@stream ")) << host_->transcript();
  p.send_sealed(kind(PacketKind::Bye), {});
  ASSERT_TRUE(host_->wait_line("@ended")) << host_->transcript();

  for (TestPlayer* from : {&copier, &p})
    EXPECT_TRUE(unanswered(*from, first)) << from->address().to_string();
  EXPECT_EQ(host_->count_prefix("@guest "), 1) << host_->transcript();
  EXPECT_EQ(host_->count_prefix("@stream "), 1) << host_->transcript();

  host_->mark();
  p.new_nonce();
  admit(p, key);
  ASSERT_TRUE(host_->wait_line("@guest token=9 ip=127.0.0.1 kbm=1 owner=1 net=0"));
  for (TestPlayer* from : {&copier, &p})
    EXPECT_TRUE(unanswered(*from, first)) << from->address().to_string();
  EXPECT_TRUE(answers_ping(p, 987654321));
  EXPECT_EQ(host_->count_prefix("@guest "), 2) << host_->transcript();
  EXPECT_EQ(host_->count_prefix("@left "), 1) << host_->transcript();
}

// A hello that waits for the owner belongs to the address it came from: a copy from elsewhere is
// not answered, before the owner's accept or after it, and the accept lets in the device that
// asked.
TEST_F(HostE2E, ACopyOfAWaitingHelloCannotTakeTheOwnersAccept) {
  auto k1 = stored_key(1), k2 = stored_key(2);
  start_host();
  TestPlayer owner("127.0.0.1", 1), p("127.0.0.1", 2), copier("127.0.0.3", 2);
  admit(owner, k1);
  const KeepPresent playing(owner, owner.hello(k1), host_addr_);

  const auto waiting = p.hello(k2);
  p.send(waiting, host_addr_);
  auto s = p.status(host_addr_);
  ASSERT_TRUE(s) << host_->transcript();
  ASSERT_EQ(s->status, AdmitStatus::AwaitingApproval);
  ASSERT_TRUE(host_->wait_line("@request token=2 ip=127.0.0.1 net=0")) << host_->transcript();

  EXPECT_TRUE(unanswered(copier, waiting));
  host_->command("accept 2");
  ASSERT_TRUE(host_->wait_line("@resolved token=2")) << host_->transcript();
  EXPECT_TRUE(unanswered(copier, waiting));
  EXPECT_EQ(host_->count_prefix("@guest token=2 "), 0) << host_->transcript();

  p.send(waiting, host_addr_);
  s = p.status(host_addr_);
  ASSERT_TRUE(s) << host_->transcript();
  EXPECT_EQ(s->status, AdmitStatus::Admitted);
  EXPECT_TRUE(host_->wait_line("@guest token=2 ip=127.0.0.1 kbm=0 owner=0 net=0"))
      << host_->transcript();
  EXPECT_EQ(host_->count_prefix("@request "), 1) << host_->transcript();
}

TEST_F(HostE2E, CopiedTextBothWaysFollowsKbm) {
  auto k1 = stored_key(1), k2 = stored_key(2);
  start_host();
  TestPlayer owner("127.0.0.1", 1), viewer("127.0.0.1", 2);
  admit(owner, k1);
  admit(viewer, k2);

  auto clip = [](std::uint32_t id, const std::string& text) {
    crypto::Bytes payload(4);
    for (int i = 0; i < 4; ++i) payload[static_cast<std::size_t>(i)] = (id >> (8 * i)) & 0xff;
    payload.insert(payload.end(), text.begin(), text.end());
    return payload;
  };
  // From a guest: only with kbm, and once per clip id. A large text arrives whole.
  const std::string big(5000, 'z');
  for (int i = 0; i < 3; ++i) owner.send_sealed(kind(PacketKind::ClipboardText), clip(9, big));
  EXPECT_TRUE(host_->wait_line("@clip got id=9 bytes=5000 from=Test player"));
  viewer.send_sealed(kind(PacketKind::ClipboardText), clip(10, "nope"));
  auto xclip = run_process({"/bin/sh", "-c", "sleep 0.5; xclip -selection clipboard -o"});
  EXPECT_EQ(xclip.out.size(), big.size());
  EXPECT_TRUE(xclip.out == big);
  EXPECT_EQ(host_->count_prefix("@clip got"), 1);

  // From the PC: to guests with kbm only.
  host_->mark();
  run_process(
      {"/bin/sh", "-c", "printf 'from the PC' | xclip -selection clipboard -i >/dev/null 2>&1"});
  EXPECT_TRUE(host_->wait_line("@clip sent id=1 bytes=11 players=1"));
  auto got = owner.receive_sealed(kind(PacketKind::ClipboardText));
  ASSERT_TRUE(got);
  EXPECT_EQ(std::string(got->begin() + 4, got->end()), "from the PC");
  EXPECT_FALSE(viewer.receive_sealed(kind(PacketKind::ClipboardText), 500ms));
}

TEST_F(HostE2E, AccountOfferAdmitsOwnDeviceThroughTheLinkAndLinkFailuresAreReported) {
  start_host();
  host_->command("link on");
  EXPECT_TRUE(host_->wait_line("@link state=starting"));
  // No relay is reachable from the test's network and no cloudflared is installed: the error
  // names the relay server and the tunnel tried next.
  auto failed = host_->wait_line("@link error=the relay server ");
  ASSERT_TRUE(failed) << host_->transcript();
  EXPECT_NE(failed->find(" could not be reached ("), std::string::npos) << *failed;
  EXPECT_TRUE(failed->ends_with(
      "; cloudflared, tried next, is not installed (on Debian 12 install the Debian package "
      "Cloudflare makes, from pkg.cloudflare.com or the cloudflared releases on GitHub; Debian's "
      "own archive has none)"))
      << *failed;

  crypto::Key secret;
  secret.fill(0x5c);
  std::string secret_hex;
  for (int i = 0; i < 32; ++i) secret_hex += "5c";
  host_->command("cloud 000102030405060708090a0b0c0d0e0f " + secret_hex +
                 " 1 relay.test:47820 Phone");
  EXPECT_TRUE(
      host_->wait_line("[host] relay room failed: cannot find the server relay.test:47820"));
  const auto key = wire::session_pair_key(secret);
  TestPlayer phone("127.0.0.2", 60);
  auto s = hello(phone, key);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->status, AdmitStatus::Admitted);
  EXPECT_TRUE(
      host_->wait_line("@guest token=60 ip=127.0.0.2 kbm=1 owner=1 net=1 name=Phone (you)"));
  // The same key from the local network opens nothing: offers serve forwarded players only.
  TestPlayer local("127.0.0.1", 61);
  EXPECT_EQ(hello(local, key)->status, AdmitStatus::PinNeeded);
}

// The real player whose "hosts.txt" was lost pairs again with the PIN: a wrong one is still
// refused, the right one admits it, and both sides then hold the same new key.
TEST_F(HostE2E, APlayerThatLostItsKeyPairsAgainWithTheRightPinOnly) {
  start_host();
  const std::string player_home = home_ + "/player";
  std::filesystem::create_directories(player_home);
  auto pair_and_play = [&](const std::string& pin) {
    return play(player_home, {"--pin", pin, "--exit-after", "2"});
  };
  auto first = pair_and_play(pin_);
  ASSERT_EQ(first->wait_exit(90s), 0) << first->transcript() << host_->transcript();
  ASSERT_TRUE(first->wait_line("@connected ", 5s)) << first->transcript();
  std::uint64_t token = 0;
  std::ifstream(player_home + "/client_token.txt") >> token;
  ASSERT_NE(token, 0u);
  std::uint64_t host_id = 0;
  std::ifstream(home_ + "/host_id.txt") >> host_id;
  const auto paired = [&] { return proto::load_keys("paired.txt").at(token); };
  const auto known = [&] { return proto::load_keys(player_home + "/hosts.txt").at(host_id); };
  const crypto::Key old = paired();
  ASSERT_EQ(known(), old);

  std::filesystem::remove(player_home + "/hosts.txt");
  const std::string wrong = pin_ == "123456" ? "654321" : "123456";
  auto refused = pair_and_play(wrong);
  EXPECT_EQ(refused->wait_exit(90s), 1) << refused->transcript();
  EXPECT_TRUE(refused->errors().ends_with("NYRO: wrong PIN\n")) << refused->errors();
  EXPECT_EQ(paired(), old);

  host_->mark();
  auto again = pair_and_play(pin_);
  ASSERT_EQ(again->wait_exit(90s), 0) << again->transcript() << host_->transcript();
  EXPECT_TRUE(again->wait_line("@connected ", 5s)) << again->transcript();
  EXPECT_TRUE(host_->wait_line("[host] paired new device 127.0.0.1:")) << host_->transcript();
  EXPECT_NE(paired(), old);
  EXPECT_EQ(known(), paired());
}

// Devices that pair with the right PIN and prove their key take nothing from the PIN's limit:
// nine of them keep the PIN, while nine wrong requests still draw a new one.
TEST_F(HostE2E, PairingsWithTheRightPinDoNotUseUpThePin) {
  start_host();
  for (std::uint64_t token = 70; token < 79; ++token) {
    TestPlayer p("127.0.0.1", token);
    auto key = pair_with(p, host_addr_, pin_);
    ASSERT_TRUE(key) << token << host_->transcript();
    auto s = hello(p, *key);
    ASSERT_TRUE(s) << token;
    EXPECT_NE(s->status, AdmitStatus::PinNeeded) << token;
  }
  ASSERT_TRUE(host_->wait_line("[host] paired new device 127.0.0.1:"));
  EXPECT_EQ(host_->wait_count("[host] paired new device ", 9, 30s), 9) << host_->transcript();
  EXPECT_EQ(host_->count_prefix("@host "), 1) << host_->transcript();
  EXPECT_EQ(host_->count_prefix("[host] too many"), 0) << host_->transcript();

  TestPlayer guesser("127.0.0.1", 80);
  const std::string wrong = pin_ == "123456" ? "654321" : "123456";
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(pair_with(guesser, host_addr_, wrong)) << i;
  auto ninth = pair_request(guesser, host_addr_, wrong);
  ASSERT_TRUE(ninth);
  EXPECT_EQ(ninth->at(0), kind(PacketKind::HelloStatus));
  EXPECT_TRUE(host_->wait_line("[host] too many wrong PIN attempts: new PIN issued"));
  EXPECT_EQ(host_->wait_count("@host ", 2, 30s), 2) << host_->transcript();
}

// Someone who knows a playing device's token and the PIN: the real player, whose configuration
// folder holds that token, pairs and says hello while the scripted guest `v_` plays under it.
class NewDeviceUnderAPlayersToken : public HostE2E {
 protected:
  static constexpr std::uint64_t kToken = 45;

  void SetUp() override {
    HostE2E::SetUp();
    v_key_ = stored_key(kToken);
    ASSERT_NO_FATAL_FAILURE(start_host());
    ASSERT_NO_FATAL_FAILURE(admit(v_, v_key_));
    playing_.emplace(v_, v_.hello(v_key_), host_addr_);
    player_home_ = home_ + "/player";
    std::filesystem::create_directories(player_home_);
    std::ofstream(player_home_ + "/client_token.txt") << kToken;
  }
  void TearDown() override {
    m_.reset();
    playing_.reset();
    HostE2E::TearDown();
  }

  // The new device pairs with the PIN and waits for the owner; v plays on and keeps its key.
  void wait_for_the_owner() {
    host_->mark();
    m_ = play(player_home_, {"--pin", pin_});
    ASSERT_TRUE(m_->wait_line("@waiting")) << m_->transcript() << host_->transcript();
    ASSERT_TRUE(host_->wait_line("@request token=45 ip=127.0.0.1 net=0 name="))
        << host_->transcript();
    EXPECT_TRUE(answers_ping(v_, 1));
    EXPECT_EQ(host_->count_prefix("@left "), 0) << host_->transcript();
    EXPECT_EQ(host_->count_prefix("[host] paired new device"), 0) << host_->transcript();
    EXPECT_EQ(proto::load_keys("paired.txt").at(kToken), v_key_);
  }

  crypto::Key v_key_{};
  TestPlayer v_{"127.0.0.1", kToken};
  std::optional<KeepPresent> playing_;  // v's sign of life while the test waits on the player
  std::string player_home_;
  std::unique_ptr<LineProcess> m_;  // the new device
};

// Denied, the new device is let in nowhere, and the device whose token it used keeps its session
// and its key: a new connection of its own takes the session's place at once.
TEST_F(NewDeviceUnderAPlayersToken, IsDeniedAndThePlayerKeepsItsSessionAndKey) {
  ASSERT_NO_FATAL_FAILURE(wait_for_the_owner());
  host_->command("deny 45");
  EXPECT_EQ(m_->wait_exit(60s), 1) << m_->transcript();
  EXPECT_TRUE(m_->errors().ends_with("NYRO: the PC owner declined\n")) << m_->errors();
  EXPECT_EQ(host_->count_prefix("@guest "), 1) << host_->transcript();
  EXPECT_EQ(host_->count_prefix("@left "), 0) << host_->transcript();
  EXPECT_TRUE(answers_ping(v_, 2));
  EXPECT_EQ(proto::load_keys("paired.txt").at(kToken), v_key_);

  playing_.reset();
  TestPlayer back("127.0.0.1", kToken);
  auto s = hello(back, v_key_);
  ASSERT_TRUE(s) << host_->transcript();
  ASSERT_EQ(s->status, AdmitStatus::Admitted) << host_->transcript();
  back.join(*s, v_key_, host_addr_);
  EXPECT_TRUE(host_->wait_line("[host] Test player (127.0.0.1) left (reconnecting)"))
      << host_->transcript();
  EXPECT_TRUE(v_.receive_sealed(kind(PacketKind::Bye)));
  EXPECT_TRUE(answers_ping(back, 3));
}

// Accepted, the new device takes the player's place: the player is sent away, and the new key is
// the token's from then on, in "paired.txt" as in the new device's "hosts.txt"; the old key
// admits nobody.
TEST_F(NewDeviceUnderAPlayersToken, TakesThePlayersPlaceAndKeyOnTheOwnersAccept) {
  ASSERT_NO_FATAL_FAILURE(wait_for_the_owner());
  host_->command("accept 45");
  ASSERT_TRUE(m_->wait_line("@connected ")) << m_->transcript() << host_->transcript();
  EXPECT_TRUE(v_.receive_sealed(kind(PacketKind::Bye)));
  EXPECT_TRUE(host_->wait_line("[host] Test player (127.0.0.1) left (replaced by a new device)"))
      << host_->transcript();
  EXPECT_TRUE(host_->wait_line("@left token=45"));
  EXPECT_TRUE(host_->wait_line("[host] paired new device 127.0.0.1:")) << host_->transcript();
  EXPECT_TRUE(host_->wait_line("@guest token=45 ip=127.0.0.1 kbm=1 owner=1 net=0 name="))
      << host_->transcript();
  std::uint64_t host_id = 0;
  std::ifstream(home_ + "/host_id.txt") >> host_id;
  const auto m_key = proto::load_keys(player_home_ + "/hosts.txt").at(host_id);
  EXPECT_NE(m_key, v_key_);
  EXPECT_EQ(proto::load_keys("paired.txt").at(kToken), m_key);

  playing_.reset();
  TestPlayer back("127.0.0.1", kToken);
  auto refused = hello(back, v_key_);
  ASSERT_TRUE(refused) << host_->transcript();
  EXPECT_EQ(refused->status, AdmitStatus::PinNeeded);
  m_->terminate(30s);
}

}  // namespace
}  // namespace nyro::test
