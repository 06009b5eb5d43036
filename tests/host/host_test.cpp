// The host's main loop in one process: a real loopback socket, scripted players, a test clock
// and recording services in place of the desktop.
#include "host/host.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>

#include "clip/payload.h"
#include "display/fake_screens.h"
#include "host/clipboard_thread.h"
#include "host/input/fake_desktop.h"
#include "host/input/fake_pads.h"
#include "host/player_kit.h"
#include "host/stream/window_system.h"
#include "proto/key_file.h"
#include "proto/link.h"
#include "proto/messages.h"
#include "proto/packet_kind.h"
#include "proto/spake2.h"
#include "proto/wire.h"
#include "support/fake_clock.h"
#include "support/status_text.h"

namespace nyro::host {
namespace {

using namespace std::chrono_literals;
using test::TestPlayer;

// Every line as it would stand on standard output, without its line feed.
struct Lines final : proto::LineSink {
  std::vector<std::string> all;
  void status(const proto::StatusLine& line) override { all.push_back(test::line_text(line)); }
  void print(std::string_view text) override { all.emplace_back(text); }
  bool has(std::string_view text) const {
    return std::find(all.begin(), all.end(), text) != all.end();
  }
  int count_prefix(std::string_view prefix) const {
    return static_cast<int>(std::count_if(all.begin(), all.end(),
                                          [&](const auto& l) { return l.starts_with(prefix); }));
  }
};

struct FakeMedia final : MediaThreads {
  int starts = 0;
  bool hevc = true;
  std::optional<StreamConfig> started;
  bool encodes_hevc() override { return hevc; }
  std::vector<std::thread> start(std::shared_ptr<stream::Fanout>,
                                 std::shared_ptr<stream::Shared> shared,
                                 const StreamConfig& config) override {
    ++starts;
    started = config;
    std::vector<std::thread> threads;
    threads.emplace_back([shared] {
      while (!shared->stop) std::this_thread::sleep_for(1ms);
    });
    return threads;
  }
};

// One real screen DP-1 at 1920x1080 that also offers 1280x720, and a spare output for virtual
// screens.
struct FakeDisplay final : Display {
  FakeDisplay() {
    fake.offered = {{1, 1920, 1080, 60, 32}, {2, 1280, 720, 60, 32}};
    fake.now = fake.offered[0];
    fake.screens = {{"DP-1", "DP-1", 0, 0, 1920, 1080}};
  }
  Result<display::Screens*> screens() override {
    if (unreachable) return fail(*std::exchange(unreachable, std::nullopt));
    return &fake;
  }

  display::FakeScreens fake;
  std::optional<std::string> unreachable;  // the next opening of the screens fails
};

// Answers at once, on the calling thread.
struct FakeClipboard final : Clipboard {
  std::optional<std::string> next;
  std::vector<std::string> written;
  bool fail = false;  // writes do not reach the clipboard
  void take_change(std::function<void(std::optional<std::string>)> done) override {
    done(std::exchange(next, std::nullopt));
  }
  void set(std::string text, std::function<void(bool)> done) override {
    if (!fail) written.push_back(text);
    done(!fail);
  }
};

// Windows 4242 of "game" (while alive) and 77, the best window of "game".
struct FakeWindows final : stream::WindowSystem {
  bool shared_alive = true;
  bool is_window(std::int64_t window_id) override {
    return window_id == 77 || (window_id == 4242 && shared_alive);
  }
  std::string exe_of(std::int64_t) override { return "game"; }
  std::optional<apps::AppWindow> find_by_exe(const std::string& exe) override {
    if (exe != "game") return std::nullopt;
    apps::AppWindow best;
    best.window_id = 77;
    return best;
  }
  std::optional<Rect> client_rect(std::int64_t) override { return std::nullopt; }
  void bring_to_front(std::int64_t) override {}
};

struct FakeMics final : MicOutputs {
  int opens = 0;
  bool fail_open = true;
  bool none = false;   // no output has the name
  std::string wanted;  // the name last looked for
  std::optional<MicDevice> find(const std::string& name) override {
    wanted = name;
    if (none) return std::nullopt;
    return MicDevice{"cable_in", "Cable In"};
  }
  Result<std::unique_ptr<MicOutput>> open(const MicDevice&, std::uint32_t) override {
    ++opens;
    if (fail_open) return fail("busy");
    struct Sink final : MicOutput {
      void play(std::span<const std::uint8_t>) override {}
    };
    return std::unique_ptr<MicOutput>(std::make_unique<Sink>());
  }
};

// Real injectors on a recording desktop and a simulated pad bus, shared by all guests.
struct FakeInjectors final : Injectors {
  // Every guest's desktop events, in order ("key 30 down", ...; see input::FakeDesktop).
  std::shared_ptr<std::vector<std::string>> events = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<input::FakePadBus> pads = std::make_shared<input::FakePadBus>();
  std::unique_ptr<input::Injector> make() override {
    // Outlives the injector, so a guest's releases on leaving can be seen.
    struct Recording final : input::Desktop {
      std::shared_ptr<std::vector<std::string>> into;
      input::FakeDesktop fake;
      void key(std::uint16_t c, bool d) override {
        note([&] { fake.key(c, d); });
      }
      void move_to(std::int32_t x, std::int32_t y) override {
        note([&] { fake.move_to(x, y); });
      }
      void move_by(std::int32_t x, std::int32_t y) override {
        note([&] { fake.move_by(x, y); });
      }
      void button(input::MouseButton b, bool d) override {
        note([&] { fake.button(b, d); });
      }
      void wheel(std::int32_t n, bool h) override {
        note([&] { fake.wheel(n, h); });
      }
      void note(const std::function<void()>& call) {
        call();
        into->push_back(fake.events.back());
      }
    };
    auto desktop = std::make_unique<Recording>();
    desktop->into = events;
    return std::make_unique<input::Injector>(std::move(desktop), pads,
                                             input::Lines{[](auto) {}, [](auto) {}});
  }
};

struct FakeLinks final : Links {
  std::vector<std::function<void(Result<link::Hosted>)>> started;
  void start_offer(std::function<void(Result<link::Hosted>)> done) override {
    started.push_back(std::move(done));
  }
  bool rooms_open = false;
  std::vector<std::shared_ptr<std::atomic<bool>>> room_stops;  // one per room opened
  Result<link::RelayRoom> open_room(const std::string& relay, const link::RoomId& room) override {
    if (!rooms_open) return fail("no relay here");
    room_stops.push_back(std::make_shared<std::atomic<bool>>(false));
    return link::RelayRoom(relay, room, room_stops.back());
  }
};

class HostLoop : public ::testing::Test {
 protected:
  HostLoop() {
    char dir[] = "/tmp/nyro-host-test-XXXXXX";
    home_ = mkdtemp(dir);
    setenv("NYRO_HOME", home_.c_str(), 1);
    commands_ = std::make_shared<CommandChannel>();
    host_ = make_host(clipboard_);
  }

  // A host on a fresh socket whose clipboard is `clipboard`.
  std::unique_ptr<Host> make_host(Clipboard& clipboard, std::string name = "Test PC") {
    auto socket = proto::make_socket_at(*proto::SocketAddress::parse_ip("127.0.0.1", 0));
    EXPECT_TRUE(socket);
    (void)socket->set_read_timeout(300ms);
    host_address_ = *socket->local_address();
    return std::make_unique<Host>(std::move(*socket),
                                  HostServices{clock_, out_, media_, display_, clipboard, mics_,
                                               injectors_, links_, settings_, windows_},
                                  HostIdentity{std::move(name), 77, ""}, commands_);
  }
  ~HostLoop() override { std::filesystem::remove_all(home_); }

  crypto::Key pair_key(std::uint64_t token) {
    auto keys = proto::load_keys("paired.txt");
    if (!keys.contains(token)) {
      keys[token] = crypto::random_array<32>();
      EXPECT_TRUE(proto::save_keys("paired.txt", keys));
    }
    return keys[token];
  }

  // Sends `datagram` from `from` and runs one turn; true when the host answered it with nothing.
  // The host handles datagrams in order: a discovery probe sent next is answered, and an answer to
  // the first would come before that.
  bool unanswered(TestPlayer& from, const crypto::Bytes& datagram) {
    from.send(datagram, host_address_);
    host_->turn();
    const auto probe = proto::DiscoveryProbe::encode();
    from.send(crypto::Bytes(probe.begin(), probe.end()), host_address_);
    host_->turn();
    while (auto got = from.receive(host_address_, 30s)) {
      if (proto::HelloStatus::parse(*got)) return false;
      if (proto::DiscoveryAnswer::parse(*got)) return true;
    }
    return false;
  }

  // A hello under `token` with `nonce`, proving `key`, as anyone holding the key can make it.
  static crypto::Bytes hello_as(std::uint64_t token, const proto::Nonce16& nonce,
                                const crypto::Key& key) {
    proto::Hello hello;
    hello.token = token;
    hello.width = 1280;
    hello.height = 720;
    hello.fps = 60;
    hello.kbps = 20000;
    hello.client_nonce = nonce;
    hello.tag = proto::hello_tag(key, nonce, token);
    return hello.encode();
  }

  // The host's PIN as a player types it.
  std::string pin() const {
    char text[8];
    std::snprintf(text, sizeof text, "%06u", host_->pin());
    return text;
  }

  // Returns the host's raw reply to one PairRequest and, on a PairAnswer, the key made.
  std::optional<crypto::Bytes> pair(TestPlayer& p, const std::string& password,
                                    std::optional<crypto::Key>* key) {
    auto exchange = proto::Spake2::player(crypto::bytes_of(password));
    proto::PairRequest request;
    request.token = p.token();
    request.message.assign(exchange.message().begin(), exchange.message().end());
    p.send(request.encode(), host_address_);
    host_->turn();
    auto reply = p.receive(host_address_, 500ms);
    if (reply && key)
      if (auto answer = proto::PairAnswer::parse(*reply)) {
        auto made = exchange.finish(answer->message);
        if (made) *key = *made;
      }
    return reply;
  }

  // Sends the player's hello and runs one turn; the host's answer.
  std::optional<proto::HelloStatus> hello(TestPlayer& p, const std::optional<crypto::Key>& key,
                                          std::uint16_t w = 1280, std::uint16_t h = 720,
                                          bool hevc = false, bool full = false) {
    p.send(p.hello(key, w, h, hevc, full), host_address_);
    host_->turn();
    return p.status(host_address_, 500ms);
  }

  // A paired player that is admitted (straight away or after `accept`).
  void admit(TestPlayer& p, bool hevc = false, std::uint16_t w = 1280, std::uint16_t h = 720) {
    auto key = pair_key(p.token());
    auto s = hello(p, key, w, h, hevc);
    ASSERT_TRUE(s);
    if (s->status == proto::AdmitStatus::AwaitingApproval) {
      command("accept " + std::to_string(p.token()));
      s = hello(p, key, w, h, hevc);
      ASSERT_TRUE(s);
    }
    ASSERT_EQ(s->status, proto::AdmitStatus::Admitted);
    p.join(*s, key, host_address_);
  }

  // Switches the link on and lets it come up with an offer of `key` at `url`.
  void offer_link(const std::string& key, const std::string& url) {
    command("link on");
    link::Hosted offer;
    offer.key = key;
    offer.url = url;
    links_.started.at(0)(std::move(offer));
    host_->drain_commands();
  }

  void command(const std::string& line) {
    commands_->send(*parse_command(line));
    host_->drain_commands();
  }

  // Moves the clock on by `span` while `p` keeps talking, so it does not go silent.
  void pass(TestPlayer& p, std::chrono::milliseconds span) {
    while (span > 4s) {
      clock_.advance(4s);
      span -= 4s;
      sealed(p, proto::PacketKind::KeyframeRequest);
    }
    clock_.advance(span);
    sealed(p, proto::PacketKind::KeyframeRequest);
  }

  // Sends one sealed message and runs one turn, then the commands (such as the clipboard's
  // answers) that the turn gave rise to.
  void sealed(TestPlayer& p, proto::PacketKind kind, const crypto::Bytes& payload = {}) {
    p.send_sealed(proto::kind_byte(kind), payload);
    host_->turn();
    host_->drain_commands();
  }

  std::string home_;
  test::FakeClock clock_;
  Lines out_;
  FakeMedia media_;
  FakeDisplay display_;
  FakeWindows windows_;
  FakeClipboard clipboard_;
  FakeMics mics_;
  FakeInjectors injectors_;
  FakeLinks links_;
  // The settings file of the test's home, which the tests rewrite between moments.
  settings::FileSource settings_;
  std::shared_ptr<CommandChannel> commands_;
  proto::SocketAddress host_address_;
  std::unique_ptr<Host> host_;
};

// A name longer than a discovery answer carries (from the settings file or the system) is cut
// at a character boundary and said once; the host is still found by a player, which reads
// answers into 512 bytes, and its "@host" line shows the cut name.
TEST_F(HostLoop, ANameTooLongForTheDiscoveryAnswerIsCutAndTheHostIsStillFound) {
  std::string two_byte;
  for (int i = 0; i < 35000; ++i) two_byte += "\u00e9";  // é
  struct Case {
    std::string name, seen;
    const char* said;
  } cases[] = {
      {std::string(499, 'a'), std::string(499, 'a'), nullptr},
      {std::string(500, 'a'), std::string(499, 'a'),
       "[host] the name is 500 bytes long, more than a discovery answer carries: players see its "
       "first 499 bytes"},
      {two_byte, two_byte.substr(0, 498),  // 70,000 bytes; a whole character fits in 498
       "[host] the name is 70000 bytes long, more than a discovery answer carries: players see "
       "its first 498 bytes"},
  };
  for (const auto& c : cases) {
    out_.all.clear();
    auto host = make_host(clipboard_, c.name);
    EXPECT_EQ(out_.count_prefix("[host] the name is"), c.said ? 1 : 0) << c.name.size();
    if (c.said) {
      EXPECT_TRUE(out_.has(c.said)) << c.name.size();
    }
    host->announce_pin();
    EXPECT_EQ(out_.count_prefix("@host name=" + c.seen + " "), 1) << c.name.size();

    TestPlayer p;
    const auto probe = proto::DiscoveryProbe::encode();
    p.send(crypto::Bytes(probe.begin(), probe.end()), host_address_);
    host->turn();
    std::vector<std::uint8_t> buffer(512);
    (void)p.socket().set_read_timeout(5s);
    auto got = p.socket().receive(buffer);
    ASSERT_TRUE(got) << c.name.size() << ": " << got.error();
    auto answer = proto::DiscoveryAnswer::parse(std::span(buffer).first(got->size));
    ASSERT_TRUE(answer) << c.name.size();
    EXPECT_EQ(answer->name, c.seen);
    EXPECT_EQ(answer->host_id, 77u);
  }
}

TEST_F(HostLoop, SilentGuestStaysForFiveSecondsAndGoesAfter) {
  TestPlayer p("127.0.0.1", 5);
  admit(p);
  ASSERT_EQ(host_->room().guests().size(), 1u);
  clock_.advance(5s);
  host_->maintain();
  EXPECT_EQ(host_->room().guests().size(), 1u);
  clock_.advance(1ms);
  host_->maintain();
  EXPECT_TRUE(host_->room().guests().empty());
  EXPECT_TRUE(out_.has("[host] Test player (127.0.0.1) left (went silent)"));
  EXPECT_TRUE(out_.has("@left token=5"));
  EXPECT_EQ(out_.all.back(), "@ended");
  EXPECT_FALSE(host_->room().pipeline());
  EXPECT_TRUE(p.receive_sealed(proto::kind_byte(proto::PacketKind::Bye)));
}

TEST_F(HostLoop, SealedDatagramsKeepAGuestAliveAndRepeatedHellosToo) {
  TestPlayer p("127.0.0.1", 5);
  admit(p);
  clock_.advance(4s);
  sealed(p, proto::PacketKind::KeyframeRequest);
  clock_.advance(4s);
  // A repeated hello (same nonce) refreshes it as well and gets the same admitting reply.
  auto again = hello(p, pair_key(5));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, proto::AdmitStatus::Admitted);
  clock_.advance(4s);
  host_->maintain();
  EXPECT_EQ(host_->room().guests().size(), 1u);
  EXPECT_EQ(out_.count_prefix("@guest"), 1);
}

TEST_F(HostLoop, JoinRequestsLiveFiveSecondsAfterTheLastHello) {
  TestPlayer owner("127.0.0.1", 1), second("127.0.0.1", 2);
  admit(owner);
  auto key = pair_key(2);
  auto s = hello(second, key);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->status, proto::AdmitStatus::AwaitingApproval);
  EXPECT_TRUE(out_.has("@request token=2 ip=127.0.0.1 net=0 name=Test player"));
  clock_.advance(4999ms);
  sealed(owner, proto::PacketKind::KeyframeRequest);
  ASSERT_EQ(hello(second, key)->status, proto::AdmitStatus::AwaitingApproval);  // refreshes
  EXPECT_EQ(out_.count_prefix("@request"), 1);
  clock_.advance(4999ms);
  sealed(owner, proto::PacketKind::KeyframeRequest);
  host_->maintain();
  EXPECT_FALSE(out_.has("@resolved token=2"));
  clock_.advance(1ms);
  host_->maintain();
  EXPECT_TRUE(out_.has("@resolved token=2"));
  // Too late to accept: the request is gone.
  command("accept 2");
  EXPECT_EQ(out_.count_prefix("@resolved token=2"), 1);
}

TEST_F(HostLoop, OwnersDecisionsAreKeptTwentySeconds) {
  TestPlayer owner("127.0.0.1", 1), second("127.0.0.1", 2), third("127.0.0.1", 3);
  admit(owner);
  auto key2 = pair_key(2), key3 = pair_key(3);
  ASSERT_EQ(hello(second, key2)->status, proto::AdmitStatus::AwaitingApproval);
  ASSERT_EQ(hello(third, key3)->status, proto::AdmitStatus::AwaitingApproval);
  command("deny 2");
  command("accept 3");
  EXPECT_TRUE(out_.has("@resolved token=2"));
  EXPECT_TRUE(out_.has("@resolved token=3"));
  pass(owner, 19999ms);
  EXPECT_EQ(hello(second, key2)->status, proto::AdmitStatus::Declined);
  // The accepted decision runs out at 20 s: the next hello asks again.
  pass(owner, 1ms);
  EXPECT_EQ(hello(third, key3)->status, proto::AdmitStatus::AwaitingApproval);
  command("accept 3");
  auto s = hello(third, key3);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->status, proto::AdmitStatus::Admitted);
  EXPECT_TRUE(out_.has("@guest token=3 ip=127.0.0.1 kbm=0 owner=0 net=0 name=Test player"));
}

TEST_F(HostLoop, AccountOffersOpenHellosForSixHundredSecondsAndCountAgainstTheRoom) {
  const std::string secret(64, 'a');
  command("cloud " + std::string(32, '0') + " " + secret + " 1 relay.test:47820 Ann!");
  EXPECT_TRUE(out_.has("[host] relay room failed: no relay here"));
  crypto::Key secret_bytes;
  secret_bytes.fill(0xaa);
  const auto key = wire::session_pair_key(secret_bytes);

  // Own-account players are admitted at once, each under the offer's label.
  std::vector<std::unique_ptr<TestPlayer>> players;
  for (std::uint64_t t = 1; t <= 4; ++t) {
    players.push_back(std::make_unique<TestPlayer>("127.0.0.2", 100 + t));
    auto s = hello(*players.back(), key);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->status, proto::AdmitStatus::Admitted) << t;
  }
  EXPECT_TRUE(out_.has("@guest token=101 ip=127.0.0.2 kbm=1 owner=1 net=1 name=Ann (you)"));
  TestPlayer fifth("127.0.0.2", 105);
  EXPECT_EQ(hello(fifth, key)->status, proto::AdmitStatus::RoomFull);

  // Past its life the offer opens nothing, even before another cloud command prunes it.
  clock_.advance(599999ms);
  host_->maintain();  // the four went silent meanwhile
  ASSERT_TRUE(host_->room().guests().empty());
  TestPlayer in_time("127.0.0.2", 106), late("127.0.0.2", 107);
  EXPECT_EQ(hello(in_time, key)->status, proto::AdmitStatus::Admitted);
  clock_.advance(1ms);
  EXPECT_EQ(hello(late, key)->status, proto::AdmitStatus::PinNeeded);
}

TEST_F(HostLoop, StatisticsWhileStreamingAndEveryGuestGoesWhenTheStreamStops) {
  clock_.advance(2s);
  host_->maintain();
  EXPECT_EQ(out_.count_prefix("@hstats"), 0);  // nothing streams

  TestPlayer local("127.0.0.1", 1), forwarded("127.0.0.2", 2);
  admit(local);
  command("cloud " + std::string(32, '0') + " " + std::string(64, 'b') + " 1 relay.test Ann");
  crypto::Key secret;
  secret.fill(0xbb);
  auto s = hello(forwarded, wire::session_pair_key(secret));
  ASSERT_TRUE(s);
  ASSERT_EQ(s->status, proto::AdmitStatus::Admitted);
  auto& shared = *host_->room().pipeline()->shared;
  EXPECT_FALSE(shared.parity_default);

  // 1.5 s worth of frames and bytes: per second, and the counters start again from zero.
  clock_.advance(1500ms);
  shared.frames = 90;
  shared.bytes = 1'500'000;
  host_->maintain();
  EXPECT_EQ(out_.all.back(), "@hstats fps=60 mbps=8.0");
  EXPECT_EQ(shared.frames, 0u);
  EXPECT_EQ(shared.bytes, 0u);
  EXPECT_TRUE(shared.parity_default);  // a guest came through the link
  clock_.advance(999ms);
  host_->maintain();
  EXPECT_EQ(out_.count_prefix("@hstats"), 1);

  // The video thread gave up: every guest goes, the last one first.
  const auto before = out_.all.size();
  shared.stop = true;
  host_->maintain();
  const std::vector<std::string> tail(out_.all.begin() + static_cast<std::ptrdiff_t>(before),
                                      out_.all.end());
  EXPECT_EQ(tail, (std::vector<std::string>{
                      "[host] Ann (you) (127.0.0.2) left (the stream stopped)", "@left token=2",
                      "[host] Test player (127.0.0.1) left (the stream stopped)", "@left token=1",
                      "@ended"}));
  EXPECT_FALSE(host_->room().pipeline());
}

TEST_F(HostLoop, APlayerThatCannotBeLinkedStartsNoStream) {
  // An own-account offer: its hello reads no file, so the guest's link is the first thing
  // that needs a new descriptor.
  command("cloud " + std::string(32, '0') + " " + std::string(64, 'c') + " 1 relay.test Ann");
  crypto::Key secret;
  secret.fill(0xcc);
  const auto key = wire::session_pair_key(secret);
  TestPlayer p("127.0.0.2", 3);
  const auto datagram = p.hello(key);

  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  const int lowest_free = dup(0);
  ASSERT_GE(lowest_free, 0);
  close(lowest_free);
  rlimit none_left = saved;
  none_left.rlim_cur = static_cast<rlim_t>(lowest_free);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none_left), 0);
  p.send(datagram, host_address_);
  host_->turn();
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);

  EXPECT_EQ(out_.count_prefix("[host] cannot admit Ann (you): "), 1);
  EXPECT_EQ(out_.count_prefix("@stream"), 0);
  EXPECT_EQ(media_.starts, 0);
  EXPECT_FALSE(host_->room().pipeline());
  EXPECT_TRUE(host_->room().guests().empty());
  // With descriptors to spare the player gets in as usual.
  auto s = hello(p, key);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->status, proto::AdmitStatus::Admitted);
}

TEST_F(HostLoop, AtMostEightRelayRoomsStayOpen) {
  links_.rooms_open = true;
  const std::string secret(64, 'd');
  command("cloud " + std::string(32, '1') + " " + secret + " 1 relay.test Ann");
  command("cloud " + std::string(32, '2') + " " + secret + " 0 relay.test Bob");
  EXPECT_TRUE(out_.has("[host] Ann (your account) is connecting through the relay"));
  EXPECT_TRUE(out_.has("[host] Bob (a friend) is connecting through the relay"));
  for (int i = 3; i <= 9; ++i)
    command("cloud " + std::string(32, '0') + " " + secret + " 0 relay.test Friend");
  ASSERT_EQ(links_.room_stops.size(), 9u);
  EXPECT_TRUE(*links_.room_stops[0]);  // the oldest was closed by the ninth
  for (std::size_t i = 1; i < 9; ++i) EXPECT_FALSE(*links_.room_stops[i]) << i;
}

TEST_F(HostLoop, ReplayedHelloFromAnotherAddressChangesNothing) {
  TestPlayer p("127.0.0.1", 9);
  admit(p);
  const auto copy = p.hello(pair_key(9));  // same token, same nonce
  TestPlayer thief("127.0.0.2", 9);
  thief.send(copy, host_address_);
  host_->turn();
  EXPECT_FALSE(thief.receive(host_address_, 300ms));
  ASSERT_EQ(host_->room().guests().size(), 1u);
  EXPECT_EQ(host_->room().guests()[0].link->peer(), p.address());
  EXPECT_EQ(out_.count_prefix("@left"), 0);
  sealed(p, proto::PacketKind::Ping, crypto::Bytes(8, 1));
  EXPECT_TRUE(p.receive_sealed(proto::kind_byte(proto::PacketKind::Pong)));
}

TEST_F(HostLoop, NewNonceFromTheSameDeviceReplacesTheGuest) {
  TestPlayer p("127.0.0.1", 9);
  admit(p);
  p.new_nonce();
  auto s = hello(p, pair_key(9));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->status, proto::AdmitStatus::Admitted);
  EXPECT_TRUE(out_.has("[host] Test player (127.0.0.1) left (reconnecting)"));
  EXPECT_EQ(host_->room().guests().size(), 1u);
  EXPECT_EQ(out_.count_prefix("@guest token=9 ip=127.0.0.1 kbm=1 owner=1"), 2);
}

TEST_F(HostLoop, LinkOffDropsTheLateResultOfACancelledOffer) {
  command("link on");
  command("link on");
  EXPECT_EQ(out_.count_prefix("@link state=starting"), 1);
  command("link off");
  EXPECT_TRUE(out_.has("@link state=off"));
  link::Hosted late;
  late.key = "k";
  late.url = "https://late.example";
  links_.started.at(0)(std::move(late));
  host_->drain_commands();
  EXPECT_EQ(out_.count_prefix("@link url="), 0);

  command("link new");
  EXPECT_EQ(out_.count_prefix("@link state=starting"), 2);
  links_.started.at(1)(fail("no tunnel"));
  host_->drain_commands();
  EXPECT_TRUE(out_.has("[host] internet link failed: no tunnel"));
  EXPECT_TRUE(out_.has("@link error=no tunnel"));
}

TEST_F(HostLoop, ANewOfferEndsTheOldLinksGuestsAndKeys) {
  auto offer = [](const std::string& key, const std::string& url) {
    link::Hosted hosted;
    hosted.key = key;
    hosted.url = url;
    return hosted;
  };
  command("link on");
  links_.started.at(0)(offer("FirstKey", "https://first.example"));
  host_->drain_commands();

  // A device paired through the first link: its key is confirmed by its hello.
  TestPlayer paired("127.0.0.2", 50);
  std::optional<crypto::Key> key;
  ASSERT_TRUE(pair(paired, "FirstKey", &key));
  ASSERT_TRUE(key);
  ASSERT_EQ(hello(paired, *key)->status, proto::AdmitStatus::AwaitingApproval);
  EXPECT_TRUE(out_.has("[host] device 50 paired through the link"));

  // An own-account guest, also through the link.
  command("cloud " + std::string(32, '0') + " " + std::string(64, 'e') + " 1 relay.test Ann");
  crypto::Key secret;
  secret.fill(0xee);
  TestPlayer own("127.0.0.2", 51);
  ASSERT_EQ(hello(own, wire::session_pair_key(secret))->status, proto::AdmitStatus::Admitted);

  command("link new");
  links_.started.at(1)(offer("SecondKey", "https://second.example"));
  host_->drain_commands();
  EXPECT_TRUE(out_.has("[host] Ann (you) (127.0.0.2) left (the link changed)"));
  EXPECT_TRUE(out_.has("[host] internet link: https://second.example"));
  EXPECT_TRUE(out_.has("@link url=https://second.example/#k=SecondKey"));
  EXPECT_TRUE(host_->room().guests().empty());
  paired.new_nonce();
  EXPECT_EQ(hello(paired, *key)->status, proto::AdmitStatus::PinNeeded);
}

TEST_F(HostLoop, VirtualScreenFailureFallsBackToModeMatchingUndoneByTheLastGoodbye) {
  std::ofstream(home_ + "/settings.txt") << "virtual_display=1\nmatch_res=1\n";
  struct Case {
    std::optional<std::string> unreachable;
    bool spare;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {std::nullopt, false, "the X server has no spare output"},
      {"cannot open display :9", true, "cannot open display :9"},
  };
  std::uint64_t token = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    display_.unreachable = c.unreachable;
    display_.fake.spare = c.spare;
    display_.fake.calls.clear();
    const auto start = out_.all.size();
    TestPlayer p("127.0.0.1", token);
    admit(p);
    const std::vector<std::string> started(out_.all.begin() + static_cast<std::ptrdiff_t>(start),
                                           out_.all.end());
    const std::vector<std::string> want = {
        "[host] virtual screen unavailable (" + c.reason + "): streaming the real screen",
        "@vscreen error", "[display] screen switched to 1280x720 @ 60 Hz for the player",
        "@display w=1280 h=720 hz=60", "@stream w=1280 h=720 fps=60"};
    EXPECT_TRUE(std::search(started.begin(), started.end(), want.begin(), want.end()) !=
                started.end())
        << ::testing::PrintToString(started);
    // The stream started once the server showed the new mode.
    EXPECT_EQ(display_.fake.calls,
              (std::vector<std::string>{"switch DP-1 1280x720@60", "wait 5000 ms"}));
    EXPECT_EQ(display_.fake.waited, 0ms);
    EXPECT_EQ(display_.fake.now.width, 1280u);

    const auto before = out_.all.size();
    sealed(p, proto::PacketKind::Bye);
    const std::vector<std::string> tail(out_.all.begin() + static_cast<std::ptrdiff_t>(before),
                                        out_.all.end());
    EXPECT_EQ(tail,
              (std::vector<std::string>{
                  "[host] Test player (127.0.0.1) left", "@left token=" + std::to_string(token),
                  "[display] screen restored", "@display restored", "@ended"}));
    EXPECT_EQ(display_.fake.calls, (std::vector<std::string>{"switch DP-1 1280x720@60",
                                                             "wait 5000 ms", "restore DP-1"}));
    EXPECT_EQ(display_.fake.now.width, 1920u);
    ++token;
  }
  EXPECT_EQ(out_.count_prefix("@vscreen error"), 2);
}

TEST_F(HostLoop, VirtualScreenBecomesTheMainScreenWithoutModeMatchingAndGoesWithTheLastGuest) {
  std::ofstream(home_ + "/settings.txt") << "virtual_display=1\nmatch_res=1\n";
  TestPlayer p("127.0.0.1", 1);
  admit(p);
  const std::vector<std::string> want = {
      "[display] virtual screen VIRTUAL1 at 1280x720 @ 60 Hz is now the main screen",
      "@vscreen w=1280 h=720 hz=60", "@stream w=1280 h=720 fps=60"};
  EXPECT_TRUE(std::search(out_.all.begin(), out_.all.end(), want.begin(), want.end()) !=
              out_.all.end())
      << ::testing::PrintToString(out_.all);
  // No mode is matched while a virtual screen stands in.
  EXPECT_TRUE(display_.fake.windows.empty());
  EXPECT_TRUE(std::none_of(display_.fake.calls.begin(), display_.fake.calls.end(),
                           [](const std::string& c) { return c.starts_with("switch"); }));
  EXPECT_EQ(display_.fake.screens,
            (std::vector<display::ScreenEntry>{{"DP-1", "DP-1", 1280, 0, 1920, 1080},
                                               {"VIRTUAL1", "VIRTUAL1", 0, 0, 1280, 720}}));

  const auto before = out_.all.size();
  sealed(p, proto::PacketKind::Bye);
  const std::vector<std::string> tail(out_.all.begin() + static_cast<std::ptrdiff_t>(before),
                                      out_.all.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"[host] Test player (127.0.0.1) left", "@left token=1",
                                            "[display] virtual screen removed", "@vscreen off",
                                            "@ended"}));
  EXPECT_EQ(display_.fake.screens,
            (std::vector<display::ScreenEntry>{{"DP-1", "DP-1", 0, 0, 1920, 1080}}));
  EXPECT_FALSE(host_->room().pipeline());
}

TEST_F(HostLoop, ScreensThatCannotBePutBackAreReportedAndTheRoomStillEnds) {
  struct Case {
    std::string settings;
    std::string complaint;
  };
  const std::vector<Case> cases = {
      {"match_res=1\n", "[display] could not restore the screen DP-1 (refused)"},
      {"virtual_display=1\n", "[display] could not remove the virtual screen VIRTUAL1 (refused)"},
  };
  display_.fake.refuse_restore = true;
  display_.fake.refuse_remove = true;
  std::uint64_t token = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    std::ofstream(home_ + "/settings.txt") << c.settings;
    TestPlayer p("127.0.0.1", token);
    admit(p);
    const auto before = out_.all.size();
    sealed(p, proto::PacketKind::Bye);
    const std::vector<std::string> tail(out_.all.begin() + static_cast<std::ptrdiff_t>(before),
                                        out_.all.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"[host] Test player (127.0.0.1) left",
                                              "@left token=" + std::to_string(token++), c.complaint,
                                              "@ended"}));
  }
}

TEST_F(HostLoop, StopSendsEveryGuestAwayAndPutsTheScreenBack) {
  std::ofstream(home_ + "/settings.txt") << "match_res=1\n";
  TestPlayer a("127.0.0.1", 1), b("127.0.0.1", 2);
  admit(a);
  admit(b);
  ASSERT_EQ(display_.fake.now.width, 1280u);
  const auto before = out_.all.size();
  commands_->send(stop_for_signal(SIGTERM));
  host_->turn();
  EXPECT_TRUE(host_->stopped());
  const std::vector<std::string> tail(out_.all.begin() + static_cast<std::ptrdiff_t>(before),
                                      out_.all.end());
  EXPECT_EQ(tail, (std::vector<std::string>{
                      "[host] stopping: asked to stop (SIGTERM)",
                      "[host] Test player (127.0.0.1) left (the host stopped)", "@left token=2",
                      "[host] Test player (127.0.0.1) left (the host stopped)", "@left token=1",
                      "[display] screen restored", "@display restored", "@ended"}));
  EXPECT_TRUE(a.receive_sealed(proto::kind_byte(proto::PacketKind::Bye)));
  EXPECT_TRUE(b.receive_sealed(proto::kind_byte(proto::PacketKind::Bye)));
  EXPECT_TRUE(host_->room().guests().empty());
  EXPECT_FALSE(host_->room().pipeline());
  EXPECT_EQ(display_.fake.now.width, 1920u);
}

TEST_F(HostLoop, StopWithoutGuestsOnlySaysWhyAndEndsTheLoop) {
  commands_->send(command::Stop{"standard input was closed"});
  const auto before = out_.all.size();
  host_->turn();
  EXPECT_TRUE(host_->stopped());
  const std::vector<std::string> tail(out_.all.begin() + static_cast<std::ptrdiff_t>(before),
                                      out_.all.end());
  EXPECT_EQ(tail, std::vector<std::string>{"[host] stopping: standard input was closed"});
}

TEST_F(HostLoop, ModeMatchingFollowsTheSharedWindowThenItsProgramsBestWindow) {
  std::ofstream(home_ + "/settings.txt") << "match_res=1\n";
  command("share 4242 game");
  TestPlayer p("127.0.0.1", 1), q("127.0.0.1", 2);
  admit(p);
  EXPECT_EQ(display_.fake.windows, std::vector<std::int64_t>{4242});
  sealed(p, proto::PacketKind::Bye);
  windows_.shared_alive = false;  // the shared window closed: the program's best one counts
  admit(q);
  EXPECT_EQ(display_.fake.windows.back(), 77);
}

TEST_F(HostLoop, SharingAWindowMakesNoVirtualScreen) {
  std::ofstream(home_ + "/settings.txt") << "virtual_display=1\n";
  command("share 4242 game");
  EXPECT_TRUE(out_.has("[host] sharing game"));
  TestPlayer p("127.0.0.1", 1);
  admit(p);
  EXPECT_TRUE(display_.fake.calls.empty());
  EXPECT_EQ(out_.count_prefix("@vscreen"), 0);
  // While streaming, a new share target reaches the pipeline.
  command("share 0");
  EXPECT_TRUE(out_.has("[host] sharing the whole screen"));
  auto& shared = *host_->room().pipeline()->shared;
  EXPECT_TRUE(shared.target_changed);
  EXPECT_TRUE(shared.get_target().whole_screen());
}

TEST_F(HostLoop, RestartForAnH264NewcomerBoxesTheStreamAgain) {
  TestPlayer first("127.0.0.1", 1), second("127.0.0.1", 2);
  admit(first, true, 5120, 2880);
  EXPECT_TRUE(out_.has("@stream w=5120 h=2880 fps=60"));
  admit(second, false);
  EXPECT_TRUE(out_.has("[host] Test player needs H.264: restarting the stream"));
  EXPECT_TRUE(out_.has("@stream w=3840 h=2160 fps=60"));
  EXPECT_EQ(media_.starts, 2);
  EXPECT_FALSE(host_->room().pipeline()->config.hevc);
}

TEST_F(HostLoop, AnHevcWishIsSizedForH264WhenNoHevcEncoderIsThere) {
  struct Case {
    bool hevc_encoder;
    std::uint16_t w, h;
    std::string stream;
  };
  const Case cases[] = {
      {false, 65535, 65535, "@stream w=2160 h=2160 fps=60"},
      {false, 7680, 4320, "@stream w=3840 h=2160 fps=60"},
      {false, 1920, 1080, "@stream w=1920 h=1080 fps=60"},
      {true, 65535, 65535, "@stream w=4320 h=4320 fps=60"},
  };
  for (const Case& c : cases) {
    host_.reset();
    media_.hevc = c.hevc_encoder;
    host_ = make_host(clipboard_);
    out_.all.clear();
    TestPlayer p("127.0.0.1", 1);
    const auto key = pair_key(p.token());
    auto s = hello(p, key, c.w, c.h, true);
    ASSERT_TRUE(s);
    ASSERT_EQ(s->status, proto::AdmitStatus::Admitted);
    EXPECT_TRUE(out_.has(c.stream)) << c.stream;
    // Admitted at the size streamed; the pipeline still tries HEVC first and says it falls back.
    ASSERT_TRUE(media_.started);
    EXPECT_EQ(std::to_string(s->width) + "x" + std::to_string(s->height),
              std::to_string(media_.started->width) + "x" + std::to_string(media_.started->height));
    EXPECT_TRUE(media_.started->hevc);
  }
}

TEST_F(HostLoop, RateRequestsAreClampedAndNeverRaiseTheBase) {
  TestPlayer a("127.0.0.1", 1), b("127.0.0.1", 2);
  admit(a);
  admit(b);
  auto rate = [](std::uint32_t kbps) {
    crypto::Bytes p(4);
    for (int i = 0; i < 4; ++i) p[static_cast<std::size_t>(i)] = (kbps >> (8 * i)) & 0xff;
    return p;
  };
  sealed(a, proto::PacketKind::RateRequest, rate(400000));
  EXPECT_EQ(out_.count_prefix("@rate"), 0);  // above the base of 20000
  sealed(a, proto::PacketKind::RateRequest, rate(8000));
  EXPECT_TRUE(out_.has("@rate kbps=8000 full=20000"));
  sealed(b, proto::PacketKind::RateRequest, rate(100));
  EXPECT_TRUE(out_.has("@rate kbps=500 full=20000"));
  sealed(b, proto::PacketKind::RateRequest, rate(300000));
  EXPECT_TRUE(out_.has("@rate kbps=8000 full=20000"));
  EXPECT_EQ(out_.count_prefix("@rate"), 3);
}

// Every sealed message the host takes, at each length below its kind's minimum (nothing happens)
// and at the minimum (it takes effect).
TEST_F(HostLoop, SealedMessagesShorterThanTheirMinimumAreIgnored) {
  TestPlayer p("127.0.0.1", 1);
  admit(p);
  const auto& events = *injectors_.events;
  proto::InputPacket input;
  input.records.push_back({1, proto::InputEvent{proto::InputTag::Key, 0x1E, 1}});
  proto::PadState pad;
  pad.present = true;
  auto bytes = [](const auto& a) { return crypto::Bytes(a.begin(), a.end()); };
  auto mic = proto::MicChunk::encode(1, 48000, {});
  mic.push_back(0);  // the minimum holds one byte of samples
  struct Case {
    proto::PacketKind kind;
    crypto::Bytes payload;  // exactly the kind's minimum
    std::function<bool()> took_effect;
  };
  const std::vector<Case> cases = {
      {proto::PacketKind::InputPacket, input.encode(), [&] { return events.size() == 1; }},
      {proto::PacketKind::PadState, bytes(pad.encode()),
       [&] { return injectors_.pads->plugs() == 1; }},
      {proto::PacketKind::RateRequest, bytes(proto::RateRequest{8000}.encode()),
       [&] { return out_.count_prefix("@rate") == 1; }},
      {proto::PacketKind::ClipboardText, clip::encode(5, ""),
       [&] { return clipboard_.written.size() == 1; }},
      {proto::PacketKind::MicChunk, mic, [&] { return mics_.opens == 1; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    for (std::size_t n = 0; n < c.payload.size(); ++n) {
      sealed(p, c.kind, crypto::Bytes(c.payload.begin(), c.payload.begin() + n));
      EXPECT_FALSE(c.took_effect()) << "datagram of " << n + proto::kSealOverhead << " bytes";
    }
    sealed(p, c.kind, c.payload);
    EXPECT_TRUE(c.took_effect()) << "datagram of " << c.payload.size() + proto::kSealOverhead
                                 << " bytes";
  }
  // The kinds only a host sends change nothing here, whatever their length.
  const auto lines = out_.all.size();
  for (auto kind :
       {proto::PacketKind::VideoChunk, proto::PacketKind::Pong, proto::PacketKind::AudioChunk,
        proto::PacketKind::CursorShape, proto::PacketKind::Rumble}) {
    for (std::size_t n : {std::size_t{0}, std::size_t{17}, proto::ParityChunk::kSize})
      sealed(p, kind, crypto::Bytes(n, 1));
  }
  EXPECT_EQ(out_.all.size(), lines);
  EXPECT_EQ(host_->room().guests().size(), 1u);
  // Pings answer only at their minimum: the first pong echoes the whole one.
  const auto ping = bytes(proto::Ping{0x1122334455667788}.encode());
  for (std::size_t n = 0; n < ping.size(); ++n)
    sealed(p, proto::PacketKind::Ping, crypto::Bytes(ping.begin(), ping.begin() + n));
  sealed(p, proto::PacketKind::Ping, ping);
  auto pong = p.receive_sealed(proto::kind_byte(proto::PacketKind::Pong));
  ASSERT_TRUE(pong);
  ASSERT_TRUE(proto::Pong::parse(*pong));
  EXPECT_EQ(proto::Pong::parse(*pong)->echo_us, 0x1122334455667788u);
}

TEST_F(HostLoop, MicrophoneRatesOutsideTheRangeAreIgnoredAndFailedOpensWaitASecond) {
  TestPlayer p("127.0.0.1", 1);
  admit(p);
  auto chunk = [](std::uint32_t rate) {
    crypto::Bytes payload(9 + 40, 0);
    for (int i = 0; i < 4; ++i) payload[4 + static_cast<std::size_t>(i)] = (rate >> (8 * i)) & 0xff;
    payload[8] = 2;
    return payload;
  };
  sealed(p, proto::PacketKind::MicChunk, chunk(4000));
  sealed(p, proto::PacketKind::MicChunk, chunk(400000));
  EXPECT_EQ(mics_.opens, 0);
  sealed(p, proto::PacketKind::MicChunk, chunk(48000));
  EXPECT_EQ(mics_.opens, 1);
  EXPECT_TRUE(out_.has("[host] cannot open Cable In: busy"));
  clock_.advance(999ms);
  sealed(p, proto::PacketKind::MicChunk, chunk(48000));
  EXPECT_EQ(mics_.opens, 1);
  clock_.advance(1ms);
  mics_.fail_open = false;
  sealed(p, proto::PacketKind::MicChunk, chunk(48000));
  EXPECT_EQ(mics_.opens, 2);
  EXPECT_TRUE(out_.has("@mic token=1 device=Cable In"));
  sealed(p, proto::PacketKind::MicChunk, chunk(48000));
  EXPECT_EQ(mics_.opens, 2);
}

// Without a players' sink the microphone is ignored, and the line says how to make the one the
// settings name by default.
TEST_F(HostLoop, AMissingPlayersSinkIsNamedWithHowToMakeIt) {
  mics_.none = true;
  TestPlayer p("127.0.0.1", 1);
  admit(p);
  crypto::Bytes chunk(9 + 40, 0);
  chunk[5] = 0x80;  // 32768 samples a second
  chunk[6] = 0x00;
  chunk[8] = 2;
  sealed(p, proto::PacketKind::MicChunk, chunk);
  sealed(p, proto::PacketKind::MicChunk, chunk);
  EXPECT_EQ(mics_.wanted, "nyro_players");
  EXPECT_TRUE(out_.has(
      "[host] Test player's microphone is ignored: no output called \"nyro_players\" (make one "
      "with \"pactl load-module module-null-sink sink_name=nyro_players "
      "sink_properties=device.description=nyro_players\", the settings' default, and let games "
      "record from its monitor)"));
  EXPECT_EQ(out_.count_prefix("@mic token=1 device="), 1);
  EXPECT_EQ(mics_.opens, 0);
}

TEST_F(HostLoop, CopiedTextFollowsTheKeyboardPermission) {
  TestPlayer owner("127.0.0.1", 1), viewer("127.0.0.1", 2);
  admit(owner);
  admit(viewer);
  auto clip = [](std::uint32_t id, const std::string& text) {
    crypto::Bytes p(4);
    for (int i = 0; i < 4; ++i) p[static_cast<std::size_t>(i)] = (id >> (8 * i)) & 0xff;
    p.insert(p.end(), text.begin(), text.end());
    return p;
  };
  for (int i = 0; i < 3; ++i) sealed(owner, proto::PacketKind::ClipboardText, clip(7, "hello"));
  sealed(viewer, proto::PacketKind::ClipboardText, clip(8, "sneaky"));
  EXPECT_EQ(clipboard_.written, std::vector<std::string>{"hello"});
  EXPECT_EQ(out_.count_prefix("@clip got"), 1);
  EXPECT_TRUE(out_.has("@clip got id=7 bytes=5 from=Test player"));
  // Text that never reached the clipboard is not reported as taken.
  clipboard_.fail = true;
  sealed(owner, proto::PacketKind::ClipboardText, clip(9, "lost"));
  EXPECT_EQ(out_.count_prefix("@clip got"), 1);
  clipboard_.fail = false;

  clipboard_.next = "from the PC";
  command("kbm 2 1");
  commands_->send(command::ClipChanged{});
  host_->drain_commands();
  EXPECT_TRUE(out_.has("@clip sent id=1 bytes=11 players=2"));
  EXPECT_TRUE(viewer.receive_sealed(proto::kind_byte(proto::PacketKind::ClipboardText)));
  command("kbm 1 0");
  command("kbm 2 0");
  clipboard_.next = "again";
  commands_->send(command::ClipChanged{});
  host_->drain_commands();
  EXPECT_TRUE(out_.has("@clip sent id=2 bytes=5 players=0"));
}

// Each guest's own injector: a game's rumble on a guest's pad goes back to that guest only, and a
// guest lets go of the key it held when its permission is withdrawn and when it leaves.
TEST_F(HostLoop, EachGuestsPadsAndKeysAreItsOwn) {
  TestPlayer a("127.0.0.1", 1), b("127.0.0.1", 2);
  admit(a);
  admit(b);
  proto::PadState pad;
  pad.present = true;
  const auto pad_bytes = [&] {
    auto encoded = pad.encode();
    return crypto::Bytes(encoded.begin(), encoded.end());
  }();
  sealed(a, proto::PacketKind::PadState, pad_bytes);
  sealed(b, proto::PacketKind::PadState, pad_bytes);
  ASSERT_EQ(injectors_.pads->plugs(), 2) << "pad 0 of each guest is a controller of its own";
  ASSERT_TRUE(injectors_.pads->rumble(2, {200, 100}));
  auto rumble = b.receive_sealed(proto::kind_byte(proto::PacketKind::Rumble));
  ASSERT_TRUE(rumble);
  EXPECT_EQ(proto::Rumble::parse(*rumble), (proto::Rumble{0, 200, 100}));
  EXPECT_FALSE(a.receive_sealed(proto::kind_byte(proto::PacketKind::Rumble), 200ms));

  proto::InputPacket held;
  held.records.push_back({1, proto::InputEvent{proto::InputTag::Key, 0x1E, 1}});
  sealed(a, proto::PacketKind::InputPacket, held.encode());
  ASSERT_EQ(*injectors_.events, std::vector<std::string>{"key 30 down"});
  // Permission withdrawn lets go at once, not at the guest's next input.
  command("kbm 1 0");
  EXPECT_EQ(*injectors_.events, (std::vector<std::string>{"key 30 down", "key 30 up"}));
  command("kbm 1 1");
  held.records[0].number = 2;
  sealed(a, proto::PacketKind::InputPacket, held.encode());
  sealed(a, proto::PacketKind::Bye);
  EXPECT_EQ(*injectors_.events,
            (std::vector<std::string>{"key 30 down", "key 30 up", "key 30 down", "key 30 up"}));
  EXPECT_TRUE(injectors_.pads->record(1).unplugged);
  EXPECT_FALSE(injectors_.pads->record(2).unplugged);
}

// The clipboard works on its own thread: an owner that takes 2 s to answer holds up no pong.
TEST_F(HostLoop, SlowClipboardOwnerDoesNotHoldUpTheLoop) {
  std::mutex mu;
  std::condition_variable cv;
  bool answered = false, released = false;
  ClipboardThread slow([] { return std::nullopt; },
                       [&](const std::string&) {
                         std::unique_lock lock(mu);
                         cv.wait_for(lock, 2s, [&] { return released; });
                         answered = true;
                         return true;
                       });
  host_ = make_host(slow);
  TestPlayer p("127.0.0.1", 1);
  admit(p);
  sealed(p, proto::PacketKind::ClipboardText, clip::encode(3, "slow"));
  const auto sent = std::chrono::steady_clock::now();
  sealed(p, proto::PacketKind::Ping, crypto::Bytes(8, 1));
  ASSERT_TRUE(p.receive_sealed(proto::kind_byte(proto::PacketKind::Pong)));
  const auto waited = std::chrono::steady_clock::now() - sent;
  {
    std::lock_guard lock(mu);
    EXPECT_FALSE(answered) << "the pong waited for the clipboard";
    released = true;
  }
  cv.notify_all();
  EXPECT_LT(waited, 1s);
  // The clipboard's answer comes back through the command channel.
  for (auto end = std::chrono::steady_clock::now() + 30s;
       !out_.has("@clip got id=3 bytes=4 from=Test player") &&
       std::chrono::steady_clock::now() < end;)
    host_->drain_commands();
  EXPECT_TRUE(out_.has("@clip got id=3 bytes=4 from=Test player"));
  host_.reset();  // before the clipboard it uses
}

TEST_F(HostLoop, AKeyThatCannotBeSavedIsReportedAndStillLetsTheDeviceIn) {
  // A folder where the key file belongs: the file cannot be replaced.
  std::filesystem::create_directories(std::filesystem::path(home_) / "paired.txt" / "inside");
  TestPlayer p("127.0.0.1", 40);
  char pin[8];
  std::snprintf(pin, sizeof pin, "%06u", host_->pin());
  std::optional<crypto::Key> key;
  ASSERT_TRUE(pair(p, pin, &key));
  ASSERT_TRUE(key);
  auto s = hello(p, *key);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->status, proto::AdmitStatus::Admitted);
  EXPECT_EQ(out_.count_prefix("[host] cannot save the key of device 127.0.0.1:"), 1);
  EXPECT_EQ(out_.count_prefix("[host] paired new device"), 0);
}

TEST_F(HostLoop, PinPairingKeepsEveryEarlierDeviceAndWritesItsLabelPrivately) {
  const std::filesystem::path home(home_);
  const crypto::Key earlier = pair_key(30);
  // Someone noted the device's room in Latin-1; a label file from before is readable by all.
  {
    std::ofstream(home / "paired.txt", std::ios::app) << "# Wohnzimmer-Ger\xe4t\n";
    std::ofstream(home / "paired_labels.txt") << "30 127.0.0.1|1700000000\n";
    std::filesystem::permissions(home / "paired_labels.txt", std::filesystem::perms(0644));
  }
  const std::string original = [&] {
    std::ifstream in(home / "paired.txt", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();

  TestPlayer p("127.0.0.1", 40);
  char pin[8];
  std::snprintf(pin, sizeof pin, "%06u", host_->pin());
  std::optional<crypto::Key> key;
  ASSERT_TRUE(pair(p, pin, &key));
  ASSERT_TRUE(key);
  auto s = hello(p, *key);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->status, proto::AdmitStatus::Admitted);
  EXPECT_EQ(out_.count_prefix("[host] paired new device 127.0.0.1:"), 1);

  const auto keys = proto::load_key_file("paired.txt");
  EXPECT_TRUE(keys.skipped.empty());
  EXPECT_EQ(keys.keys.at(30), earlier);
  EXPECT_EQ(keys.keys.at(40), *key);
  std::ifstream kept(home / "paired.txt.bad", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), original);
  // Said once, though the file was read at the pairing's hello and at the save.
  EXPECT_EQ(out_.count_prefix("[host] paired.txt line 2 is skipped (not valid UTF-8)"), 1);

  EXPECT_EQ(std::filesystem::status(home / "paired_labels.txt").permissions(),
            std::filesystem::perms(0600));
  std::ifstream labels(home / "paired_labels.txt");
  std::string first, second;
  std::getline(labels, first);
  std::getline(labels, second);
  EXPECT_EQ(first, "30 127.0.0.1|1700000000");
  EXPECT_TRUE(second.starts_with("40 127.0.0.1|")) << second;
}

TEST_F(HostLoop, PairingThroughTheLinkUsesItsKeyAndIsNeverPaused) {
  offer_link("Zx9LinkKey", "https://tunnel.example");
  EXPECT_TRUE(out_.has("@link url=https://tunnel.example/#k=Zx9LinkKey"));

  TestPlayer friend_("127.0.0.2", 50);
  std::optional<crypto::Key> key;
  ASSERT_TRUE(pair(friend_, "Zx9LinkKey", &key));
  ASSERT_TRUE(key);
  auto s = hello(friend_, *key);
  ASSERT_TRUE(s);
  // Nothing streams yet, but a player through the link still needs the owner.
  EXPECT_EQ(s->status, proto::AdmitStatus::AwaitingApproval);
  EXPECT_TRUE(out_.has("[host] device 50 paired through the link"));
  EXPECT_TRUE(out_.has("@request token=50 ip=127.0.0.2 net=1 name=Test player"));
  command("accept 50");
  s = hello(friend_, *key);
  ASSERT_TRUE(s);
  ASSERT_EQ(s->status, proto::AdmitStatus::Admitted);
  friend_.join(*s, *key, host_address_);
  EXPECT_TRUE(out_.has("@guest token=50 ip=127.0.0.2 kbm=0 owner=1 net=1 name=Test player"));
  EXPECT_EQ(proto::load_keys("paired.txt").count(50), 0u);  // link keys live in memory only

  // Requests through the link do not count against any limit: after many with wrong keys the
  // link's key still pairs at once, and the PIN stays.
  const std::uint32_t pin = host_->pin();
  TestPlayer guesser("127.0.0.2", 51);
  for (int i = 0; i < 20; ++i) {
    auto reply = pair(guesser, "guess", nullptr);
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)[0], proto::kind_byte(proto::PacketKind::PairAnswer)) << i;
  }
  TestPlayer late_friend("127.0.0.2", 52);
  std::optional<crypto::Key> late;
  ASSERT_TRUE(pair(late_friend, "Zx9LinkKey", &late));
  ASSERT_TRUE(late);
  EXPECT_EQ(hello(late_friend, *late)->status, proto::AdmitStatus::AwaitingApproval);
  EXPECT_EQ(host_->pin(), pin);
  EXPECT_EQ(out_.count_prefix("[host] too many"), 0);

  // Switching the link off removes its guests and forgets their keys.
  command("link off");
  EXPECT_TRUE(out_.has("[host] Test player (127.0.0.2) left (the link was closed)"));
  EXPECT_TRUE(host_->room().guests().empty());
  friend_.new_nonce();
  EXPECT_EQ(hello(friend_, *key)->status, proto::AdmitStatus::PinNeeded);
}

// A listed device that lost its key pairs again with the PIN: its new key replaces the old one
// in "paired.txt" as for a new device. A wrong PIN gives it nothing, and its old key stops
// working once the new one is confirmed.
TEST_F(HostLoop, AListedDevicePairsAgainWithThePinAndItsNewKeyReplacesTheOld) {
  const crypto::Key old = pair_key(40);
  TestPlayer p("127.0.0.1", 40);
  char pin[8];
  std::snprintf(pin, sizeof pin, "%06u", host_->pin());
  const std::string wrong = std::string(pin) == "123456" ? "654321" : "123456";

  std::optional<crypto::Key> bad;
  ASSERT_TRUE(pair(p, wrong, &bad));
  ASSERT_TRUE(bad);
  EXPECT_EQ(hello(p, *bad)->status, proto::AdmitStatus::PinNeeded);
  EXPECT_EQ(proto::load_keys("paired.txt").at(40), old);

  std::optional<crypto::Key> key;
  ASSERT_TRUE(pair(p, pin, &key));
  ASSERT_TRUE(key);
  p.new_nonce();
  auto s = hello(p, *key);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->status, proto::AdmitStatus::Admitted);
  EXPECT_EQ(out_.count_prefix("[host] paired new device 127.0.0.1:"), 1);
  EXPECT_EQ(proto::load_keys("paired.txt").at(40), *key);
  std::ifstream labels(home_ + "/paired_labels.txt");
  std::string line;
  std::getline(labels, line);
  EXPECT_TRUE(line.starts_with("40 127.0.0.1|")) << line;

  TestPlayer stale("127.0.0.1", 40);
  EXPECT_EQ(hello(stale, old)->status, proto::AdmitStatus::PinNeeded);
}

// A device paired through the link pairs again with the same link's key (it kept another key
// and so lost the first link key): the new key replaces the first for the link's life.
TEST_F(HostLoop, ADevicePairsAgainThroughTheSameLink) {
  offer_link("Zx9LinkKey", "https://tunnel.example");

  TestPlayer friend_("127.0.0.2", 50);
  std::optional<crypto::Key> first, second, bad;
  ASSERT_TRUE(pair(friend_, "Zx9LinkKey", &first));
  ASSERT_TRUE(first);
  ASSERT_EQ(hello(friend_, *first)->status, proto::AdmitStatus::AwaitingApproval);

  friend_.new_nonce();
  ASSERT_TRUE(pair(friend_, "guess", &bad));
  ASSERT_TRUE(bad);
  EXPECT_EQ(hello(friend_, *bad)->status, proto::AdmitStatus::PinNeeded);

  friend_.new_nonce();
  ASSERT_TRUE(pair(friend_, "Zx9LinkKey", &second));
  ASSERT_TRUE(second);
  // The new key stands beside the first until its device is let in, and asks once the first
  // key's request has run out.
  EXPECT_EQ(hello(friend_, *second)->status, proto::AdmitStatus::AwaitingApproval);
  EXPECT_EQ(out_.count_prefix("@request token=50"), 1);
  clock_.advance(kRequestLife);
  EXPECT_EQ(hello(friend_, *second)->status, proto::AdmitStatus::AwaitingApproval);
  EXPECT_EQ(out_.count_prefix("@request token=50"), 2);
  EXPECT_EQ(out_.count_prefix("[host] device 50 paired through the link"), 1);
  command("accept 50");
  auto s = hello(friend_, *second);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->status, proto::AdmitStatus::Admitted);
  EXPECT_EQ(out_.count_prefix("[host] device 50 paired through the link"), 2);

  TestPlayer stale("127.0.0.2", 50);
  EXPECT_EQ(hello(stale, *first)->status, proto::AdmitStatus::PinNeeded);
}

// Pairings that a hello confirms were made with the right PIN and do not count against it;
// wrong ones still draw a new PIN at the ninth request.
TEST_F(HostLoop, ConfirmedPinPairingsKeepThePinAndWrongOnesStillChangeIt) {
  const std::uint32_t first_pin = host_->pin();
  char pin[8];
  std::snprintf(pin, sizeof pin, "%06u", first_pin);
  for (std::uint64_t token = 60; token < 69; ++token) {
    TestPlayer p("127.0.0.1", token);
    std::optional<crypto::Key> key;
    ASSERT_TRUE(pair(p, pin, &key));
    ASSERT_TRUE(key) << token;
    auto s = hello(p, *key);
    ASSERT_TRUE(s);
    EXPECT_NE(s->status, proto::AdmitStatus::PinNeeded) << token;
  }
  EXPECT_EQ(host_->pin(), first_pin);
  EXPECT_EQ(out_.count_prefix("[host] too many"), 0);

  const std::string wrong = std::string(pin) == "123456" ? "654321" : "123456";
  TestPlayer guesser("127.0.0.1", 70);
  for (int i = 0; i < 8; ++i) {
    auto reply = pair(guesser, wrong, nullptr);
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)[0], proto::kind_byte(proto::PacketKind::PairAnswer)) << i;
  }
  auto ninth = pair(guesser, wrong, nullptr);
  ASSERT_TRUE(ninth);
  EXPECT_EQ((*ninth)[0], proto::kind_byte(proto::PacketKind::HelloStatus));
  EXPECT_EQ(out_.count_prefix("[host] too many wrong PIN attempts: new PIN issued"), 1);
}

// Someone who knows the PIN and a playing device's token pairs under that token: a new device,
// not the player coming back. It waits for the owner while the player plays on; a deny leaves the
// player's key and session as they were, and only the owner's accept lets it take the token.
TEST_F(HostLoop, ANewKeyUnderAPlayersTokenWaitsForTheOwnerAndTakesTheTokenOnlyOnAccept) {
  using proto::AdmitStatus;
  const crypto::Key v_key = pair_key(40);
  TestPlayer v("127.0.0.1", 40), m("127.0.0.3", 40);
  admit(v);
  std::optional<crypto::Key> m_key;
  ASSERT_TRUE(pair(m, pin(), &m_key));
  ASSERT_TRUE(m_key);
  EXPECT_EQ(hello(m, *m_key)->status, AdmitStatus::AwaitingApproval);
  EXPECT_TRUE(out_.has("@request token=40 ip=127.0.0.3 net=0 name=Test player"));
  EXPECT_EQ(out_.count_prefix("@left"), 0);
  EXPECT_EQ(out_.count_prefix("[host] paired new device"), 0);
  EXPECT_EQ(proto::load_keys("paired.txt").at(40), v_key);
  ASSERT_EQ(host_->room().guests().size(), 1u);
  EXPECT_EQ(host_->room().guests()[0].link->peer(), v.address());
  sealed(v, proto::PacketKind::Ping, crypto::Bytes(8, 1));
  EXPECT_TRUE(v.receive_sealed(proto::kind_byte(proto::PacketKind::Pong)));

  // Anyone can send a hello with the token and no key: it leaves the waiting key as it is.
  TestPlayer nobody("127.0.0.4", 40);
  EXPECT_EQ(hello(nobody, std::nullopt)->status, AdmitStatus::PinNeeded);

  command("deny 40");
  EXPECT_EQ(hello(m, *m_key)->status, AdmitStatus::Declined);
  EXPECT_EQ(proto::load_keys("paired.txt").at(40), v_key);
  // The declined device comes again as a player given only an address does: its first hello
  // carries no key, its next one the key it made, and it asks again.
  m.new_nonce();
  EXPECT_EQ(hello(m, std::nullopt)->status, AdmitStatus::PinNeeded);
  EXPECT_EQ(hello(m, *m_key)->status, AdmitStatus::AwaitingApproval);
  // The player's own key still lets it in: a new connection of its own takes its session's place.
  v.new_nonce();
  auto again = hello(v, v_key);
  ASSERT_TRUE(again);
  ASSERT_EQ(again->status, AdmitStatus::Admitted);
  v.join(*again, v_key, host_address_);
  EXPECT_TRUE(out_.has("[host] Test player (127.0.0.1) left (reconnecting)"));

  // The denied device asks again with the key it made; accepted, it takes the token.
  EXPECT_EQ(hello(m, *m_key)->status, AdmitStatus::AwaitingApproval);
  command("accept 40");
  auto s = hello(m, *m_key);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->status, AdmitStatus::Admitted);
  EXPECT_TRUE(out_.has("[host] Test player (127.0.0.1) left (replaced by a new device)"));
  EXPECT_TRUE(v.receive_sealed(proto::kind_byte(proto::PacketKind::Bye)));
  EXPECT_TRUE(out_.has("@guest token=40 ip=127.0.0.3 kbm=1 owner=1 net=0 name=Test player"));
  EXPECT_EQ(out_.count_prefix("[host] paired new device 127.0.0.3:"), 1);
  EXPECT_EQ(proto::load_keys("paired.txt").at(40), *m_key);
  v.new_nonce();
  EXPECT_EQ(hello(v, v_key)->status, AdmitStatus::PinNeeded);
}

// A token's join request and the owner's answer to it belong to the key that asked. A device with
// another key under the token waits, unseen, while they last: it neither rides on the known
// device's request nor is let in by its accept, and the owner's deny of the one does not turn the
// other away.
TEST_F(HostLoop, ARequestAndTheOwnersAnswerBelongToTheKeyThatAsked) {
  using proto::AdmitStatus;
  TestPlayer owner("127.0.0.1", 1);
  admit(owner);
  const crypto::Key v_key = pair_key(40);
  TestPlayer v("127.0.0.1", 40), m("127.0.0.3", 40);
  std::optional<crypto::Key> m_key;
  ASSERT_TRUE(pair(m, pin(), &m_key));
  ASSERT_TRUE(m_key);
  const auto requests_from = [&](const std::string& ip) {
    return out_.count_prefix("@request token=40 ip=" + ip + " ");
  };

  ASSERT_EQ(hello(v, v_key)->status, AdmitStatus::AwaitingApproval);
  EXPECT_EQ(hello(m, *m_key)->status, AdmitStatus::AwaitingApproval);
  command("accept 40");
  EXPECT_EQ(hello(m, *m_key)->status, AdmitStatus::AwaitingApproval);
  EXPECT_EQ(requests_from("127.0.0.3"), 0);
  auto s = hello(v, v_key);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->status, AdmitStatus::Admitted);
  EXPECT_TRUE(out_.has("@guest token=40 ip=127.0.0.1 kbm=0 owner=0 net=0 name=Test player"));
  // Now the new key asks for itself, and the known device's reconnection leaves its request be.
  EXPECT_EQ(hello(m, *m_key)->status, AdmitStatus::AwaitingApproval);
  EXPECT_EQ(requests_from("127.0.0.3"), 1);
  v.new_nonce();
  ASSERT_EQ(hello(v, v_key)->status, AdmitStatus::Admitted);
  EXPECT_EQ(out_.count_prefix("@resolved token=40"), 1);
  command("deny 40");
  EXPECT_EQ(hello(m, *m_key)->status, AdmitStatus::Declined);
  EXPECT_EQ(proto::load_keys("paired.txt").at(40), v_key);

  // The known device, gone, asks while the new key's request stands: its paired key takes the
  // request over, announced anew, so a new key cannot keep it out. The owner's deny of it then
  // leaves the new key waiting, not declined.
  command("kick 40");
  ASSERT_EQ(hello(m, *m_key)->status, AdmitStatus::AwaitingApproval);
  EXPECT_EQ(requests_from("127.0.0.3"), 2);
  v.new_nonce();
  EXPECT_EQ(hello(v, v_key)->status, AdmitStatus::AwaitingApproval);
  EXPECT_EQ(requests_from("127.0.0.1"), 2);
  EXPECT_EQ(hello(m, *m_key)->status, AdmitStatus::AwaitingApproval);
  EXPECT_EQ(requests_from("127.0.0.3"), 2);
  command("deny 40");
  EXPECT_EQ(hello(m, *m_key)->status, AdmitStatus::AwaitingApproval);
  EXPECT_EQ(hello(v, v_key)->status, AdmitStatus::Declined);
  EXPECT_EQ(hello(m, *m_key)->status, AdmitStatus::AwaitingApproval);
  EXPECT_EQ(requests_from("127.0.0.3"), 3);
  EXPECT_EQ(proto::load_keys("paired.txt").at(40), v_key);
}

// Through the link too: a second device that pairs with the link's key under the token of a
// guest paired through it waits for the owner, and takes the token only when accepted.
TEST_F(HostLoop, ASecondDeviceUnderALinkGuestsTokenWaitsForTheOwner) {
  using proto::AdmitStatus;
  offer_link("Zx9LinkKey", "https://tunnel.example");
  TestPlayer first("127.0.0.2", 50), second("127.0.0.2", 50);
  std::optional<crypto::Key> first_key, second_key;
  ASSERT_TRUE(pair(first, "Zx9LinkKey", &first_key));
  ASSERT_TRUE(first_key);
  ASSERT_EQ(hello(first, *first_key)->status, AdmitStatus::AwaitingApproval);
  command("accept 50");
  auto s = hello(first, *first_key);
  ASSERT_TRUE(s);
  ASSERT_EQ(s->status, AdmitStatus::Admitted);
  first.join(*s, *first_key, host_address_);

  ASSERT_TRUE(pair(second, "Zx9LinkKey", &second_key));
  ASSERT_TRUE(second_key);
  EXPECT_EQ(hello(second, *second_key)->status, AdmitStatus::AwaitingApproval);
  EXPECT_EQ(out_.count_prefix("@request token=50 ip=127.0.0.2 net=1"), 2);
  EXPECT_EQ(out_.count_prefix("[host] device 50 paired through the link"), 1);
  EXPECT_EQ(out_.count_prefix("@left"), 0);
  sealed(first, proto::PacketKind::Ping, crypto::Bytes(8, 1));
  EXPECT_TRUE(first.receive_sealed(proto::kind_byte(proto::PacketKind::Pong)));

  command("deny 50");
  EXPECT_EQ(hello(second, *second_key)->status, AdmitStatus::Declined);
  first.new_nonce();
  s = hello(first, *first_key);
  ASSERT_TRUE(s);
  ASSERT_EQ(s->status, AdmitStatus::Admitted);
  first.join(*s, *first_key, host_address_);

  EXPECT_EQ(hello(second, *second_key)->status, AdmitStatus::AwaitingApproval);
  command("accept 50");
  s = hello(second, *second_key);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->status, AdmitStatus::Admitted);
  EXPECT_TRUE(out_.has("[host] Test player (127.0.0.2) left (replaced by a new device)"));
  EXPECT_TRUE(first.receive_sealed(proto::kind_byte(proto::PacketKind::Bye)));
  EXPECT_EQ(out_.count_prefix("[host] device 50 paired through the link"), 2);
  ASSERT_EQ(host_->room().guests().size(), 1u);
  EXPECT_EQ(host_->room().guests()[0].link->peer(), second.address());
  first.new_nonce();
  EXPECT_EQ(hello(first, *first_key)->status, AdmitStatus::PinNeeded);
}

// A device is known by the key its session was let in with, whichever store holds it: a key made
// through the link under the token of a player on the local network, one made with the PIN under
// the token of a player through the link, and an account friend's offer under a player's token
// are each another device, which waits for the owner while the player plays on.
TEST_F(HostLoop, AnotherKeyUnderAPlayersTokenFromAnyStoreAsksTheOwner) {
  using proto::AdmitStatus;
  offer_link("Zx9LinkKey", "https://tunnel.example");
  const auto plays_on = [&](TestPlayer& player, std::uint64_t token) {
    EXPECT_EQ(out_.count_prefix("@left token=" + std::to_string(token)), 0);
    sealed(player, proto::PacketKind::Ping, crypto::Bytes(8, 1));
    EXPECT_TRUE(player.receive_sealed(proto::kind_byte(proto::PacketKind::Pong)));
  };

  // A player on the local network; a device through the link pairs with the link's key.
  TestPlayer lan("127.0.0.1", 41), via_link("127.0.0.2", 41);
  admit(lan);
  std::optional<crypto::Key> link_key;
  ASSERT_TRUE(pair(via_link, "Zx9LinkKey", &link_key));
  ASSERT_TRUE(link_key);
  EXPECT_EQ(hello(via_link, *link_key)->status, AdmitStatus::AwaitingApproval);
  EXPECT_TRUE(out_.has("@request token=41 ip=127.0.0.2 net=1 name=Test player"));
  plays_on(lan, 41);
  command("accept 41");
  EXPECT_EQ(hello(via_link, *link_key)->status, AdmitStatus::Admitted);
  EXPECT_TRUE(out_.has("[host] Test player (127.0.0.1) left (replaced by a new device)"));
  command("kick 41");

  // A player through the link; a device on the local network pairs with the PIN.
  TestPlayer linked("127.0.0.2", 42), with_pin("127.0.0.3", 42);
  std::optional<crypto::Key> linked_key, pin_key;
  ASSERT_TRUE(pair(linked, "Zx9LinkKey", &linked_key));
  ASSERT_TRUE(linked_key);
  ASSERT_EQ(hello(linked, *linked_key)->status, AdmitStatus::AwaitingApproval);
  command("accept 42");
  auto s = hello(linked, *linked_key);
  ASSERT_TRUE(s);
  ASSERT_EQ(s->status, AdmitStatus::Admitted);
  linked.join(*s, *linked_key, host_address_);
  ASSERT_TRUE(pair(with_pin, pin(), &pin_key));
  ASSERT_TRUE(pin_key);
  EXPECT_EQ(hello(with_pin, *pin_key)->status, AdmitStatus::AwaitingApproval);
  EXPECT_TRUE(out_.has("@request token=42 ip=127.0.0.3 net=0 name=Test player"));
  plays_on(linked, 42);
  command("deny 42");
  EXPECT_EQ(hello(with_pin, *pin_key)->status, AdmitStatus::Declined);
  plays_on(linked, 42);

  // A friend's account offer, under the token of a player on the local network.
  TestPlayer lan_again("127.0.0.1", 43), friend_("127.0.0.2", 43);
  const crypto::Key lan_key = pair_key(43);
  admit(lan_again);
  command("cloud " + std::string(32, '0') + " " + std::string(64, 'f') + " 0 relay.test Bob");
  crypto::Key secret;
  secret.fill(0xff);
  EXPECT_EQ(hello(friend_, wire::session_pair_key(secret))->status, AdmitStatus::AwaitingApproval);
  EXPECT_TRUE(out_.has("@request token=43 ip=127.0.0.2 net=1 name=Bob"));
  plays_on(lan_again, 43);
  EXPECT_EQ(proto::load_keys("paired.txt").at(43), lan_key);
}

// The tag binds a hello's nonce to its token: a nonce under one token is nobody's copy under
// another. A device that proves a key of its own with a new player's nonce, seen in that
// player's first hello (which carries no key), does not keep the player out.
TEST_F(HostLoop, ANonceIsOnlyItsOwnTokensCopy) {
  using proto::AdmitStatus;
  TestPlayer newcomer("127.0.0.1", 60), other("127.0.0.3", 61);
  const crypto::Key other_key = pair_key(61);
  EXPECT_EQ(hello(newcomer, std::nullopt)->status, AdmitStatus::PinNeeded);
  other.send(hello_as(61, newcomer.nonce(), other_key), host_address_);
  host_->turn();
  ASSERT_TRUE(other.status(host_address_, 30s));
  std::optional<crypto::Key> key;
  ASSERT_TRUE(pair(newcomer, pin(), &key));
  ASSERT_TRUE(key);
  auto s = hello(newcomer, *key);
  ASSERT_TRUE(s);
  EXPECT_NE(s->status, AdmitStatus::PinNeeded);
}

// A friend's account offer proves hellos under any token, as many as it likes. Its proofs push out
// neither the nonce of a hello waiting under a player's token, nor, under a thousand new tokens,
// the nonce that admitted a player who has left.
TEST_F(HostLoop, FloodsOfProofsPushOutNoPlayersNonces) {
  using proto::AdmitStatus;
  command("cloud " + std::string(32, '0') + " " + std::string(64, 'f') + " 0 relay.test Bob");
  crypto::Key secret;
  secret.fill(0xff);
  const crypto::Key offered = wire::session_pair_key(secret);
  TestPlayer flooder("127.0.0.2", 0), thief("127.0.0.3", 0);
  const auto flood = [&](std::uint64_t token) {
    flooder.send(hello_as(token, crypto::random_array<16>(), offered), host_address_);
    host_->turn();
    ASSERT_TRUE(flooder.status(host_address_, 30s));
  };

  TestPlayer owner("127.0.0.1", 1), p("127.0.0.1", 2);
  admit(owner);
  const crypto::Key key = pair_key(2);
  ASSERT_EQ(hello(p, key)->status, AdmitStatus::AwaitingApproval);
  const auto waiting = p.hello(key);
  for (int i = 0; i < 40; ++i) flood(2);
  command("accept 2");
  EXPECT_TRUE(unanswered(thief, waiting));
  auto s = hello(p, key);
  ASSERT_TRUE(s);
  ASSERT_EQ(s->status, AdmitStatus::Admitted);

  command("kick 2");
  command("kick 1");
  for (std::uint64_t token = 1000; token < 2100; ++token) flood(token);
  EXPECT_TRUE(unanswered(thief, waiting));
  EXPECT_TRUE(host_->room().guests().empty());
  EXPECT_EQ(out_.count_prefix("@guest token=2"), 1);
}

// Hellos travel in the clear. A copy of one that admitted a session is answered only as the live
// session's own repetition: from anywhere else, or once that session has ended, it gets nothing
// and changes nothing, not even the pending key of a pairing the device makes again.
TEST_F(HostLoop, ACopyOfAnAdmittingHelloIsAnsweredOnlyAsItsLiveSessionsRepetition) {
  using proto::AdmitStatus;
  const crypto::Key key = pair_key(9);
  TestPlayer p("127.0.0.1", 9), thief("127.0.0.3", 9);
  const auto first = p.hello(key);
  admit(p);
  p.new_nonce();
  const auto second = p.hello(key);
  admit(p);
  ASSERT_EQ(out_.count_prefix("@guest token=9"), 2);

  // The first connection's hello, from another address or the player's own.
  for (TestPlayer* from : {&thief, &p})
    EXPECT_TRUE(unanswered(*from, first)) << from->address().to_string();
  ASSERT_EQ(host_->room().guests().size(), 1u);
  EXPECT_EQ(host_->room().guests()[0].client_nonce, p.nonce());
  EXPECT_EQ(out_.count_prefix("@left"), 1);
  // The live session's repetition is answered.
  p.send(second, host_address_);
  host_->turn();
  auto repeated = p.status(host_address_, 500ms);
  ASSERT_TRUE(repeated);
  EXPECT_EQ(repeated->status, AdmitStatus::Admitted);

  // Once the player has gone, nobody gets anything for its last hello, and nothing streams.
  command("kick 9");
  const int starts = media_.starts;
  for (TestPlayer* from : {&thief, &p})
    EXPECT_TRUE(unanswered(*from, second)) << from->address().to_string();
  EXPECT_TRUE(host_->room().guests().empty());
  EXPECT_EQ(out_.count_prefix("@guest token=9"), 2);
  EXPECT_EQ(media_.starts, starts);

  // The device pairs again twice over; between its pairing and its hello a copy of its first
  // hello arrives (made, the second time, with a key no longer stored), and the pending key stays.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    std::optional<crypto::Key> fresh;
    ASSERT_TRUE(pair(p, pin(), &fresh));
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(unanswered(thief, first));
    p.new_nonce();
    auto s = hello(p, *fresh);
    ASSERT_TRUE(s);
    ASSERT_EQ(s->status, AdmitStatus::Admitted);
    p.join(*s, *fresh, host_address_);
    command("kick 9");
    EXPECT_TRUE(p.receive_sealed(proto::kind_byte(proto::PacketKind::Bye)));
  }
}

// A hello that proved a key belongs to the address it came from. Copies of it sent from elsewhere
// neither take the owner's accept from the waiting player, nor, once its device was declined and
// nobody plays, get in (which would aim the stream at any address the copy claims to come from).
TEST_F(HostLoop, ACopyOfAProvenHelloFromAnotherAddressChangesNothing) {
  using proto::AdmitStatus;
  TestPlayer owner("127.0.0.1", 1);
  admit(owner);
  const crypto::Key key = pair_key(2), declined_key = pair_key(3);
  TestPlayer p("127.0.0.1", 2), thief("127.0.0.3", 2);
  ASSERT_EQ(hello(p, key)->status, AdmitStatus::AwaitingApproval);
  const auto copy = p.hello(key);
  auto copy_gets_nothing = [&](const crypto::Bytes& datagram) {
    EXPECT_TRUE(unanswered(thief, datagram));
  };
  copy_gets_nothing(copy);
  command("accept 2");
  copy_gets_nothing(copy);
  EXPECT_EQ(out_.count_prefix("@guest token=2"), 0);
  auto s = hello(p, key);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->status, AdmitStatus::Admitted);
  EXPECT_TRUE(out_.has("@guest token=2 ip=127.0.0.1 kbm=0 owner=0 net=0 name=Test player"));

  TestPlayer q("127.0.0.1", 3);
  ASSERT_EQ(hello(q, declined_key)->status, AdmitStatus::AwaitingApproval);
  command("deny 3");
  ASSERT_EQ(hello(q, declined_key)->status, AdmitStatus::Declined);
  command("kick 2");
  command("kick 1");
  ASSERT_TRUE(host_->room().guests().empty());
  // A friend's account offer proves hellos under any token: many of them under the declined
  // device's token push out nothing of its own.
  command("cloud " + std::string(32, '0') + " " + std::string(64, 'f') + " 0 relay.test Bob");
  crypto::Key secret;
  secret.fill(0xff);
  TestPlayer friend_("127.0.0.2", 3);
  for (int i = 0; i < 40; ++i) {
    friend_.new_nonce();
    ASSERT_TRUE(hello(friend_, wire::session_pair_key(secret)));
  }
  copy_gets_nothing(q.hello(declined_key));
  EXPECT_TRUE(host_->room().guests().empty());
  EXPECT_EQ(out_.count_prefix("@guest token=3"), 0);
  EXPECT_EQ(out_.count_prefix("@request token=3 ip=127.0.0.1"), 1);
}

}  // namespace
}  // namespace nyro::host
