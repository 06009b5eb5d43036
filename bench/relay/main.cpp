// Latency that each link hop adds (median and 99th percentile of round trips, minus a direct
// round trip to the same echo), beside socat forwarding the same UDP datagrams as a peer's
// figure, and the datagrams per second one relay forwarder carries (beside socat's).
//
//   bench_relay [round trips per route, default 20000] [seconds of throughput, default 2]
//
// The relay here is a few lines of bench code on loopback that answers and wraps datagrams as a
// relay server does; its own cost is part of the direct round trip it is compared with.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "link/bridge.h"
#include "link/forwarder.h"
#include "link/pump.h"
#include "link/relay_room.h"
#include "link/relay_socket.h"
#include "proto/line_sink.h"
#include "proto/socket.h"

namespace {

using namespace nyro;

// The routes' lines go to standard output.
proto::StdoutSink stdout_lines;

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

proto::Socket udp(std::uint16_t port = 0) {
  return std::move(proto::make_socket_at(proto::SocketAddress::ipv4(0x7F000001, port)).value());
}

std::atomic<bool> g_stop{false};

// Sends every datagram back to where it came from.
void echo(proto::Socket& s) {
  Bytes buffer(65536);
  (void)s.set_read_timeout(std::chrono::milliseconds(100));
  while (!g_stop) {
    auto got = s.receive(buffer);
    if (got) (void)s.send_to({buffer.data(), got->size}, got->from);
  }
}

// A relay for one room: answers requests; with `echo_players` it sends a player's data straight
// back to the player, otherwise it wraps it for the host and unwraps the host's answers.
void relay(proto::Socket& s, bool echo_players, std::atomic<long>* counted) {
  Bytes buffer(65536), out(65536 + 5);
  std::optional<proto::SocketAddress> host, player;
  (void)s.set_read_timeout(std::chrono::milliseconds(100));
  while (!g_stop) {
    auto got = s.receive(buffer);
    if (!got || got->size == 0) continue;
    const std::size_t n = got->size;
    if (buffer[0] == 1 && n == 37) {
      host = got->from;
      (void)s.send_to(Bytes{4}, got->from);
    } else if (buffer[0] == 2 && n == 21) {
      player = got->from;
      (void)s.send_to(Bytes{4}, got->from);
    } else if (buffer[0] == 3 && echo_players) {
      (void)s.send_to({buffer.data(), n}, got->from);
    } else if (buffer[0] == 3 && host && got->from == *host && player && n >= 5) {
      out.assign(buffer.begin() + 4, buffer.begin() + static_cast<long>(n));
      out[0] = 3;
      (void)s.send_to(out, *player);
    } else if (buffer[0] == 3 && player && got->from == *player) {
      if (counted) {
        counted->fetch_add(1);
      } else if (host) {
        out.assign({3, 0, 0, 0, 1});
        out.insert(out.end(), buffer.begin() + 1, buffer.begin() + static_cast<long>(n));
        (void)s.send_to(out, *host);
      }
    }
  }
}

struct Figures {
  double median = 0, p99 = 0;
};

// Round trips of 100-byte datagrams from `s` to `to`, wrapped by `wrap` when given.
Figures round_trips(proto::Socket& s, const proto::SocketAddress& to, int count,
                    const Bytes& prefix = {}) {
  Bytes message = prefix, buffer(65536);
  message.resize(prefix.size() + 100, 0x5a);
  std::vector<double> us;
  us.reserve(static_cast<std::size_t>(count));
  (void)s.set_read_timeout(std::chrono::milliseconds(1000));
  for (int i = 0; i < count + 200; ++i) {
    const auto start = Clock::now();
    (void)s.send_to(message, to);
    for (;;) {
      auto got = s.receive(buffer);
      if (!got) break;
      if (got->size == message.size()) {
        if (i >= 200)
          us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        break;
      }
    }
  }
  if (us.empty()) return {};
  std::sort(us.begin(), us.end());
  return {us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 99 / 100)]};
}

// A socat UDP forwarder on `port` towards `to_port`; stopped when dropped.
struct Socat {
  pid_t pid = -1;
  Socat(std::uint16_t port, std::uint16_t to_port) {
    pid = fork();
    if (pid == 0) {
      const std::string listen = "UDP4-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1";
      const std::string target = "UDP4:127.0.0.1:" + std::to_string(to_port);
      execlp("socat", "socat", listen.c_str(), target.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let it bind
  }
  ~Socat() {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
};

void row(const char* name, const Figures& f, const Figures& base) {
  std::printf("%-46s %9.1f %9.1f %11.1f %11.1f\n", name, f.median, f.p99, f.median - base.median,
              f.p99 - base.p99);
}

std::uint16_t free_port() {
  auto s = udp();
  return s.local_address()->port();
}

// Datagrams per second that reach `sink` when `s` sends 1,200-byte datagrams to `to` as fast as
// it can for `seconds`.
double carried(proto::Socket& s, const proto::SocketAddress& to, double seconds,
               std::atomic<long>& counted, const Bytes& prefix = {}) {
  Bytes message = prefix;
  message.resize(prefix.size() + 1200, 0x33);
  counted = 0;
  const auto until = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < until) {
    for (int i = 0; i < 64; ++i) (void)s.send_to(message, to);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // what is still in flight
  return static_cast<double>(counted.load()) / seconds;
}

// Counts datagrams arriving on `s` (any content).
void count(proto::Socket& s, std::atomic<long>& counted) {
  Bytes buffer(65536);
  (void)s.set_read_timeout(std::chrono::milliseconds(100));
  while (!g_stop) {
    if (s.receive(buffer)) counted.fetch_add(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int trips = argc > 1 ? std::max(1000, std::atoi(argv[1])) : 20000;
  const double seconds = argc > 2 ? std::max(0.5, std::atof(argv[2])) : 2.0;
  signal(SIGPIPE, SIG_IGN);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::vector<std::thread> threads;

  auto echo_socket = udp();
  const auto echo_address = *echo_socket.local_address();
  threads.emplace_back([&] { echo(echo_socket); });

  std::printf("%-46s %9s %9s %11s %11s\n", "route (100-byte datagrams, microseconds)", "median",
              "p99", "added med.", "added p99");
  auto client = udp();
  const Figures direct = round_trips(client, echo_address, trips);
  row("direct to the echo (no hop)", direct, direct);

  const std::uint16_t socat_port = free_port();
  {
    Socat socat(socat_port, echo_address.port());
    auto peer_client = udp();
    row("socat UDP forwarder, one hop (peer)",
        round_trips(peer_client, proto::SocketAddress::ipv4(0x7F000001, socat_port), trips),
        direct);
  }

  // The bench relay echoing players: the player's forwarder is the only hop added.
  auto echo_relay = udp();
  const auto echo_relay_address = *echo_relay.local_address();
  threads.emplace_back([&] { relay(echo_relay, true, nullptr); });
  const link::RoomId room{};
  auto relay_direct_client = udp();
  const Figures relay_direct =
      round_trips(relay_direct_client, echo_relay_address, trips, Bytes{3});
  auto route = link::dial_relay(echo_relay_address.to_string(), room, stdout_lines);
  if (!route) {
    std::fprintf(stderr, "relay route: %s\n", route.error().c_str());
    return 1;
  }
  auto player = udp();
  row("player's relay forwarder", round_trips(player, route->address(), trips), relay_direct);

  // The host's room: from the relay's side through the room's 127.0.0.2 socket to the echo.
  auto room_relay = udp();
  std::thread answer([&] {
    Bytes buffer(64);
    (void)room_relay.set_read_timeout(std::chrono::milliseconds(5000));
    auto got = room_relay.receive(buffer);
    if (got) (void)room_relay.send_to(Bytes{4}, got->from);
  });
  link::RoomOptions room_options;
  room_options.host_port = echo_address.port();
  auto opened = link::relay_host_room(room_relay.local_address()->to_string(), room, room_options);
  answer.join();
  if (!opened) {
    std::fprintf(stderr, "relay room: %s\n", opened.error().c_str());
    return 1;
  }
  // The room's relay socket: learnt from its first data answer, found by a first round trip.
  {
    Bytes buffer(65536);
    // The room registered from this address; the registration datagrams tell where to send.
    (void)room_relay.set_read_timeout(std::chrono::milliseconds(5000));
    std::optional<proto::SocketAddress> room_address;
    while (!room_address) {
      auto got = room_relay.receive(buffer);
      if (got && got->size == 37) room_address = got->from;
    }
    row("host's relay room (127.0.0.2 socket)",
        round_trips(room_relay, *room_address, trips, Bytes{3, 0, 0, 0, 1}), direct);
  }

  // The tunnel's two pumps and the WebSocket between them, without TLS.
  link::BridgeOptions bridge_options;
  bridge_options.port = 0;
  bridge_options.host_port = echo_address.port();
  auto bridge = link::Bridge::start(bridge_options);
  if (!bridge) {
    std::fprintf(stderr, "bridge: %s\n", bridge.error().c_str());
    return 1;
  }
  boost::asio::io_context io;
  link::PlainWebSocket ws(io);
  boost::beast::get_lowest_layer(ws).connect(
      {boost::asio::ip::make_address("127.0.0.1"), (*bridge)->port()});
  ws.handshake("127.0.0.1", "/nyro");
  auto local = udp();
  const auto local_address = *local.local_address();
  threads.emplace_back([&] { link::pump(ws, io, std::move(local), std::nullopt); });
  auto ws_client = udp();
  row("tunnel: player pump, WebSocket, bridge pump", round_trips(ws_client, local_address, trips),
      direct);

  std::printf("\n%-46s %14s\n", "one forwarder, 1,200-byte datagrams", "datagrams/s");
  std::atomic<long> counted{0};
  {
    auto sink = udp();
    const auto sink_port = sink.local_address()->port();
    std::thread counter([&] { count(sink, counted); });
    const std::uint16_t port = free_port();
    Socat socat(port, sink_port);
    auto sender = udp();
    std::printf("%-46s %14.0f\n", "socat UDP forwarder (peer)",
                carried(sender, proto::SocketAddress::ipv4(0x7F000001, port), seconds, counted));
    g_stop = true;
    counter.join();
    g_stop = false;
  }
  {
    auto counting_relay = udp();
    const auto counting_address = *counting_relay.local_address();
    std::thread counter([&] { relay(counting_relay, false, &counted); });
    auto counted_route = link::dial_relay(counting_address.to_string(), room, stdout_lines);
    auto sender = udp();
    if (counted_route) {
      std::printf("%-46s %14.0f\n", "player's relay forwarder",
                  carried(sender, counted_route->address(), seconds, counted));
    }
    g_stop = true;
    counter.join();
  }
  g_stop = true;
  std::fflush(stdout);
  _exit(0);  // forwarder threads run until the process ends
}
