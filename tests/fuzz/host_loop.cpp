// The host's main loop fed datagrams and commands, with fakes for the desktop, the media threads
// and the links, and a clock the input moves. One player holds a pair key, so the input can
// bring it in and send sealed messages as a guest.
// Steps (first byte % 5): 0 a raw datagram from the player's address; 1 a sealed message of the
// guest (kind byte, then payload); 2 a host command line; 3 the clock moves on (two bytes of
// milliseconds); 4 the player says hello with its key (accepted by the owner when asked).
// Properties: every datagram the host sends the player is a well-formed answer of the
// handshake or a sealed datagram of the session; every line the host writes is one line.
// fuzz-links: nyro_host
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "fuzz/check.h"
#include "host/command.h"
#include "host/host.h"
#include "host/input/fake_pads.h"
#include "host/player_kit.h"
#include "proto/key_file.h"
#include "proto/line_sink.h"
#include "proto/wire.h"

namespace {

using namespace nyro;
using namespace nyro::host;
using namespace std::chrono_literals;

constexpr std::uint64_t kToken = 4040;

class StepClock final : public Clock {
 public:
  time_point now() const override { return time_point(std::chrono::milliseconds(ms_.load())); }
  void advance(std::uint32_t ms) { ms_ += ms; }

 private:
  std::atomic<std::uint64_t> ms_{3'600'000};
};

struct Lines final : proto::LineSink {
  void status(const proto::StatusLine& line) override {
    auto text = line.text();
    FUZZ_CHECK(text.find('\n') == text.size() - 1);
  }
  void print(std::string_view text) override { FUZZ_CHECK(text.find('\n') == std::string::npos); }
};

struct Media final : MediaThreads {
  bool encodes_hevc() override { return true; }
  std::vector<std::thread> start(std::shared_ptr<stream::Fanout>,
                                 std::shared_ptr<stream::Shared> shared,
                                 const StreamConfig&) override {
    std::vector<std::thread> threads;
    threads.emplace_back([shared] {
      while (!shared->stop) std::this_thread::sleep_for(1ms);
    });
    return threads;
  }
};

struct NoScreens final : Display {
  Result<display::Screens*> screens() override { return fail("no screens"); }
};

struct Clip final : Clipboard {
  void take_change(std::function<void(std::optional<std::string>)> done) override {
    done(std::string("copied on the host"));
  }
  void set(std::string, std::function<void(bool)> done) override { done(true); }
};

struct NoWindows final : stream::WindowSystem {
  bool is_window(std::int64_t) override { return false; }
  std::string exe_of(std::int64_t) override { return ""; }
  std::optional<apps::AppWindow> find_by_exe(const std::string&) override { return std::nullopt; }
  std::optional<Rect> client_rect(std::int64_t) override { return std::nullopt; }
  void bring_to_front(std::int64_t) override {}
};

struct NoMics final : MicOutputs {
  std::optional<MicDevice> find(const std::string&) override { return std::nullopt; }
  Result<std::unique_ptr<MicOutput>> open(const MicDevice&, std::uint32_t) override {
    return fail("no output");
  }
};

// Injectors with no desktop (keyboard and mouse go nowhere) and pads on a fake bus.
struct DropInjectors final : Injectors {
  std::shared_ptr<input::FakePadBus> pads = std::make_shared<input::FakePadBus>();
  std::unique_ptr<input::Injector> make() override {
    return std::make_unique<input::Injector>(nullptr, pads, input::Lines{[](auto) {}, [](auto) {}});
  }
};

struct NoLinks final : Links {
  void start_offer(std::function<void(Result<link::Hosted>)> done) override {
    done(fail("no links here"));
  }
  Result<link::RelayRoom> open_room(const std::string&, const link::RoomId&) override {
    return fail("no relay here");
  }
};

const crypto::Key& pair_key() {
  static const crypto::Key key = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "nyro-fuzz-XXXXXX").string();
    FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
    ::setenv("NYRO_HOME", pattern.c_str(), 1);
    crypto::Key made{};
    made.fill(0x33);
    FUZZ_CHECK(proto::save_keys("paired.txt", {{kToken, made}}));
    return made;
  }();
  return key;
}

// Every datagram waiting for the player: each must be a well-formed answer or sealed.
void check_replies(test::TestPlayer& player, const proto::SocketAddress& host) {
  std::vector<std::uint8_t> buffer(70000);
  (void)player.socket().set_read_timeout(1ms);
  for (;;) {
    auto got = player.socket().receive(buffer);
    if (!got) return;
    FUZZ_CHECK(got->from == host);
    auto d = std::span<const std::uint8_t>(buffer).first(got->size);
    FUZZ_CHECK(!d.empty());
    switch (d[0]) {
      case 3:
        FUZZ_CHECK(d.size() == proto::HelloStatus::kSize && proto::HelloStatus::parse(d));
        break;
      case 10:
        FUZZ_CHECK(proto::DiscoveryAnswer::parse(d) && d.size() <= 512);
        break;
      case 16:
        FUZZ_CHECK(d.size() == 34 && proto::PairAnswer::parse(d));
        break;
      default:
        FUZZ_CHECK(d.size() >= proto::kSealOverhead);
        break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const crypto::Key& key = pair_key();
  fuzz::Input in(data, size);
  StepClock clock;
  Lines out;
  Media media;
  NoScreens display;
  Clip clipboard;
  NoMics mics;
  DropInjectors injectors;
  NoLinks links;
  NoWindows windows;
  const settings::FixedSource settings;
  auto socket = proto::make_socket_at(*proto::SocketAddress::parse_ip("127.0.0.1", 0));
  FUZZ_CHECK(socket);
  (void)socket->set_read_timeout(1ms);
  const proto::SocketAddress host_address = *socket->local_address();
  auto commands = std::make_shared<CommandChannel>();
  Host host(std::move(*socket),
            HostServices{clock, out, media, display, clipboard, mics, injectors, links, settings, windows},
            HostIdentity{"Fuzz PC", 99, ""}, commands);
  test::TestPlayer player("127.0.0.1", kToken);
  bool joined = false;

  for (int steps = 0; !in.empty() && steps < 64; ++steps) {
    switch (in.byte() % 5) {
      case 0: {
        auto bytes = in.piece();
        player.send(crypto::Bytes(bytes.begin(), bytes.end()), host_address);
        host.turn();
        break;
      }
      case 1: {
        const std::uint8_t kind = in.byte();
        auto bytes = in.piece();
        if (!joined) break;
        player.send_sealed(kind, crypto::Bytes(bytes.begin(), bytes.end()));
        host.turn();
        break;
      }
      case 2: {
        auto line = in.piece();
        if (auto command = parse_command(
                std::string_view(reinterpret_cast<const char*>(line.data()), line.size()))) {
          commands->send(*command);
        }
        host.drain_commands();
        break;
      }
      case 3:
        clock.advance(in.number<std::uint16_t>());
        host.maintain();
        break;
      case 4: {
        player.new_nonce();
        player.send(player.hello(key, in.number<std::uint16_t>(), in.number<std::uint16_t>(),
                                 in.flag(), in.flag()),
                    host_address);
        host.turn();
        auto status = player.status(host_address, 50ms);
        if (status && status->status == proto::AdmitStatus::AwaitingApproval) {
          commands->send(*parse_command("accept " + std::to_string(kToken)));
          host.drain_commands();
          player.send(player.hello(key), host_address);
          host.turn();
          status = player.status(host_address, 50ms);
        }
        if (status && status->status == proto::AdmitStatus::Admitted) {
          player.join(*status, key, host_address);
          joined = true;
        }
        break;
      }
    }
    host.drain_commands();
    check_replies(player, host_address);
  }
  return 0;
}
