/*
 * Opens the player's route to a host: the relay server first, then a secure WebSocket through the
 * quick tunnel. connect_once resolves the host, connects, runs TLS with peer and host-name checks,
 * and then the WebSocket handshake, following 3xx redirects. Each of these runs as one blocking
 * step on the tunnel's own io_context. dial retries connect_once until a deadline, then binds a
 * loopback UDP socket and starts a thread that pumps datagrams between that socket and the
 * WebSocket. The pump runs until its stop token is requested or the connection ends, and the
 * loopback address goes back in the Route.
 */
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "link/forwarder.h"
#include "link/relay_socket.h"
#include "proto/status.h"

namespace nyro::link {
namespace {

using Steady = std::chrono::steady_clock;
namespace ssl = asio::ssl;
namespace http = beast::http;
namespace websocket = beast::websocket;

// Where a WebSocket connects: only secure addresses are followed.
struct Target {
  std::string host;  // name only
  std::string port = "443";
  std::string path = "/";
};

// "wss://" or "https://" + host[:port] + path; nothing for anything else.
std::optional<Target> read_target(std::string_view url) {
  for (std::string_view scheme : {"wss://", "https://"}) {
    if (!url.starts_with(scheme)) continue;
    url.remove_prefix(scheme.size());
    Target t;
    const auto slash = url.find('/');
    std::string_view authority = url.substr(0, slash);
    if (slash != std::string_view::npos) t.path = std::string(url.substr(slash));
    const auto colon = authority.rfind(':');
    if (colon != std::string_view::npos) {
      t.port = std::string(authority.substr(colon + 1));
      authority = authority.substr(0, colon);
    }
    if (authority.empty() || t.port.empty()) return std::nullopt;
    t.host = std::string(authority);
    return t;
  }
  return std::nullopt;
}

// One open tunnel connection with everything it needs; it moves to the forwarder thread whole.
struct Tunnel {
  // Members are destroyed in reverse order, so the stream goes before the TLS context and the
  // io_context it was built on.
  asio::io_context io;
  ssl::context tls{ssl::context::tls_client};
  std::unique_ptr<TlsWebSocket> ws;
};

// Runs one asynchronous step to its end on the tunnel's own context.
template <class Start>
beast::error_code step(Tunnel& t, Start start) {
  // Stays operation_aborted if the context runs out of work without calling the handler.
  beast::error_code result = asio::error::operation_aborted;
  start([&](beast::error_code ec, auto&&...) { result = ec; });
  // restart is needed because run returns with the context stopped once the previous step ran out
  // of work.
  t.io.restart();
  t.io.run();
  return result;
}

Result<std::unique_ptr<Tunnel>> connect_once(const std::string& url,
                                             const TunnelDialOptions& options) {
  std::string current = url;
  // Each round builds a new Tunnel, so a redirect starts with a fresh context, TLS state and
  // socket.
  for (int redirects = 0;; ++redirects) {
    auto target = read_target(current);
    if (!target) return fail("unsupported address " + current);
    auto t = std::make_unique<Tunnel>();
    beast::error_code ec;
    t->tls.set_default_verify_paths(ec);  // honours SSL_CERT_FILE and SSL_CERT_DIR
    // The peer certificate must verify against the default store; the host-name check is added
    // before the handshake below.
    t->tls.set_verify_mode(ssl::verify_peer);
    asio::ip::tcp::resolver resolver(t->io);
    const auto endpoints = resolver.resolve(target->host, target->port, ec);
    if (ec) return fail("cannot find " + target->host + ": " + ec.message());
    t->ws = std::make_unique<TlsWebSocket>(t->io, t->tls);
    auto& tcp = beast::get_lowest_layer(*t->ws);
    // Starts as host_not_found, so an empty endpoint list, or one where no socket opens, fails
    // with that error.
    ec = asio::error::host_not_found;
    for (const auto& endpoint : endpoints) {
      // Opened here so that it is close-on-exec like every other descriptor of ours.
      const int family = endpoint.endpoint().protocol().family();
      const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) continue;
      beast::error_code assigned;
      // Any socket left from a failed earlier endpoint is closed before the new one is assigned.
      tcp.socket().close(assigned);
      tcp.socket().assign(endpoint.endpoint().protocol(), fd, assigned);
      if (assigned) {
        ::close(fd);
        continue;
      }
      // Each endpoint gets its own attempt timeout; when it runs out the step fails and the next
      // endpoint is tried.
      tcp.expires_after(options.attempt);
      ec = step(*t, [&](auto handler) { tcp.async_connect(endpoint.endpoint(), handler); });
      if (!ec) break;
    }
    if (ec) return fail(ec.message());
    SSL* native = t->ws->next_layer().native_handle();
    // SNI tells the server which certificate to present, and set1_host makes verification check
    // that certificate against this host name.
    SSL_set_tlsext_host_name(native, target->host.c_str());
    SSL_set1_host(native, target->host.c_str());
    tcp.expires_after(options.attempt);
    ec = step(*t, [&](auto handler) {
      t->ws->next_layer().async_handshake(ssl::stream_base::client, handler);
    });
    if (ec) return fail(ec.message());
    websocket::response_type response;
    tcp.expires_after(options.attempt);
    // The Host header names the port only when it is not 443. The same text is reused below to
    // rebuild relative redirects.
    const std::string host_header =
        target->port == "443" ? target->host : target->host + ":" + target->port;
    ec = step(*t, [&](auto handler) {
      t->ws->async_handshake(response, host_header, target->path, handler);
    });
    if (!ec) {
      // The attempt timeout is cleared so that the long-lived pump is not cut off. TCP_NODELAY
      // sends each small message without batching delay.
      tcp.expires_never();
      const int on = 1;
      ::setsockopt(tcp.socket().native_handle(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      return t;
    }
    const auto status = response.result_int();
    const auto location = response.find(http::field::location);
    // A failed handshake counts as a redirect only for a 3xx status with a Location header;
    // anything else reports the handshake error.
    if (status < 300 || status > 399 || location == response.end()) return fail(ec.message());
    if (redirects >= options.max_redirects) return fail("too many redirects");
    std::string next(location->value());
    // A path-only Location is made absolute on the same host and port. A Location with any scheme
    // other than wss or https fails in read_target on the next round.
    if (next.starts_with("/")) {
      next = "wss://" + host_header + next;
    }
    current = next;
  }
}

}  // namespace

Result<Route> dial(const std::string& host, proto::LineSink& lines,
                   const TunnelDialOptions& options) {
  // Every attempt starts at the /nyro path on the default port, unless a redirect says otherwise.
  const std::string url = "wss://" + host + "/nyro";
  const auto start = Steady::now();
  std::unique_ptr<Tunnel> tunnel;
  for (;;) {
    auto connected = connect_once(url, options);
    if (connected) {
      tunnel = std::move(*connected);
      break;
    }
    // The deadline counts from the first attempt, so a slow attempt that ends past give_up stops
    // the loop with its own error.
    if (Steady::now() - start >= options.give_up)
      return fail("cannot reach the link (" + connected.error() + "). It may have expired.");
    if (options.debug) lines.print("[link] retrying: " + connected.error());
    std::this_thread::sleep_for(options.pause);
  }
  // This loopback socket is the local end the session talks to; its bound address is what the
  // Route reports.
  auto local = roomy_udp("127.0.0.1");
  if (!local) return local.take_error();
  auto local_address = local->local_address();
  if (!local_address) return local_address.take_error();
  // The thread owns the tunnel and the socket through shared pointers. The Route's stop request
  // reaches pump through its options, and lines must outlive the thread.
  return Route(*local_address,
               std::jthread([tunnel = std::shared_ptr<Tunnel>(std::move(tunnel)),
                             local = std::make_shared<proto::Socket>(std::move(*local)),
                             pump_options = options.pump, &lines](std::stop_token stop) mutable {
                 // The last handshake step left the context stopped, so it must be restarted
                 // before pump runs it.
                 tunnel->io.restart();
                 pump_options.stop = stop;
                 pump(*tunnel->ws, tunnel->io, std::move(*local), std::nullopt, pump_options);
                 lines.status(proto::StatusLine("link").word("closed"));
               }));
}

Result<Route> open_route(const Invite& invite, proto::LineSink& lines,
                         const RelayDialOptions& relay, const TunnelDialOptions& tunnel) {
  // This starting error is only returned when the invite has neither route.
  Result<Route> route = fail("this link has no route");
  if (invite.relay) {
    const auto& [server, room] = *invite.relay;
    lines.print("Connecting through the relay server " + server + "...");
    route = dial_relay(server, room, lines, relay);
    if (route) {
      lines.status(proto::StatusLine("route").field("relay", server));
      return route;
    }
    // A relay failure is printed, not returned, so the tunnel is tried next. If the tunnel fails
    // too, its error is the one returned.
    lines.print("Relay: " + route.error());
  }
  if (invite.tunnel) {
    lines.print("Connecting through Cloudflare (" + *invite.tunnel + ")...");
    route = dial(*invite.tunnel, lines, tunnel);
    if (route) lines.status(proto::StatusLine("route").word("cloudflare"));
  }
  return route;
}

}  // namespace nyro::link
