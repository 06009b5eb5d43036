#include "link/hosted.h"

#include "core/crypto.h"
#include "core/utf8.h"
#include "link/bridge.h"
#include "link/invite_code.h"
#include "proto/status.h"

namespace nyro::link {
namespace {

// Where cloudflared comes from on Debian 12, whose own archive does not carry it.
constexpr std::string_view kCloudflaredHint =
    "on Debian 12 install the Debian package Cloudflare makes, from pkg.cloudflare.com or the "
    "cloudflared releases on GitHub; Debian's own archive has none";

void print_relay_line(const std::string& relay, proto::LineSink& lines) {
  lines.status(proto::StatusLine("link").field("relay", relay));
}

// The tunnel part of a link offer: the bridge published by cloudflared. `after_relay`: a relay
// was tried first.
Result<Hosted> open_tunnel(const HostOptions& options, proto::LineSink& lines, bool after_relay) {
  if (!serve_bridge()) return fail("port " + std::to_string(kBridgePort) + " is in use");
  const auto program = find_cloudflared();
  if (!program) {
    return fail(std::string(after_relay ? "cloudflared, tried next, is not installed ("
                                        : "cloudflared is not installed (") +
                std::string(kCloudflaredHint) + ")");
  }
  int stderr_fd = -1;
  auto child = TunnelProcess::start(
      *program,
      {"tunnel", "--no-autoupdate", "--url", "http://127.0.0.1:" + std::to_string(kBridgePort)},
      stderr_fd);
  if (!child) return fail("cannot start cloudflared: " + child.error());
  auto address = std::make_shared<Channel<std::string>>();
  child->keep_reader(start_tunnel_reader(stderr_fd, address, lines));
  // Looked at in short steps, so that a stop request ends the wait soon.
  std::optional<std::string> url;
  const auto until = std::chrono::steady_clock::now() + options.tunnel_wait;
  while (!options.stop.stop_requested()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    url = address->recv_for(std::min(left, std::chrono::milliseconds(100)));
    if (url || address->closed()) break;
  }
  address->close();  // later sends are dropped
  if (!url) return fail("Cloudflare did not open a tunnel (is the internet reachable?)");
  DnsWait dns = options.dns;
  if (options.stop.stop_possible()) dns.stop = options.stop;
  (void)wait_for_dns(*url, dns);  // never fails the offer
  Hosted hosted;
  hosted.url = *url;
  hosted.child = std::move(*child);
  return hosted;
}

}  // namespace

Result<Hosted> host(const std::string& relay, proto::LineSink& lines) {
  return host(relay, lines, HostOptions{});
}

Result<Hosted> host(const std::string& relay_text, proto::LineSink& lines,
                    const HostOptions& options) {
  const std::string relay(utf8::trim(relay_text));
  std::optional<RelayRoom> room;
  std::string relay_error;  // why the relay could not be reached, when it could not
  if (!relay.empty()) {
    const std::string pretty = pretty_code(new_code());
    const std::string code = *normalize_code(pretty);
    auto code_room_open = relay_host_room(relay, code_room(code), options.room);
    if (code_room_open) {
      lines.print("[link] invite code ready on " + relay);
      print_relay_line(relay, lines);
      Hosted hosted;
      hosted.relay = std::move(*code_room_open);
      hosted.code = pretty;
      hosted.key = code;
      return hosted;
    }
    relay_error = code_room_open.error();
    lines.print("[link] relay unavailable (" + relay_error + "): using a Cloudflare link instead");
    auto random_room = relay_host_room(relay, crypto::random_array<16>(), options.room);
    if (random_room) {
      lines.print("[link] relay room open on " + relay);
      print_relay_line(relay, lines);
      room = std::move(*random_room);
    } else {
      lines.print("[link] relay unavailable: " + random_room.error());
    }
  }
  auto tunnel = open_tunnel(options, lines, !relay.empty());
  if (!tunnel) {
    // Neither way is open: the error names the relay that was tried first, then the tunnel's.
    if (!room && !relay.empty()) {
      return fail("the relay server " + relay + " could not be reached (" + relay_error + "); " +
                  tunnel.error());
    }
    if (!room) return tunnel.take_error();
    Hosted hosted;  // a relay-only link offer; the tunnel's error is not reported
    hosted.relay = std::move(room);
    hosted.key = new_secret();
    return hosted;
  }
  tunnel->relay = std::move(room);
  tunnel->key = new_secret();
  return tunnel;
}

}  // namespace nyro::link
