#include "link/pump.h"

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <vector>

#include "link/relay_socket.h"

namespace nyro::link {
namespace {

using Steady = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// Beast's synchronous calls cannot poll a WebSocket without losing a half-read frame, so the
// pump keeps one read and one write in flight and drives them from its own thread: each pass
// runs what is ready, drains the UDP socket, and waits at most 1 ms when nothing moved; the wait
// ends at once when either side has something.
template <class Ws>
class Pump {
 public:
  Pump(Ws& ws, asio::io_context& io, proto::Socket udp, std::optional<proto::SocketAddress> fixed,
       const PumpOptions& options)
      : ws_(ws), io_(io), udp_(std::move(udp)), fixed_(fixed), options_(options) {}

  void run() {
    auto work = asio::make_work_guard(io_);
    set_nonblocking(udp_);
    if (fixed_ && !connect_to(udp_, *fixed_)) return;
    ws_.binary(true);
    ws_.read_message_max(kMaxMessage);
    // Pings, pongs and close frames are messages of the other end too.
    ws_.control_callback([this](beast::websocket::frame_type, beast::string_view) {
      last_message_ = Steady::now();
    });
    last_message_ = Steady::now();
    // A second descriptor of the UDP socket, only to wake the wait when a datagram arrives.
    asio::posix::stream_descriptor udp_ready(io_);
    beast::error_code ec;
    if (const int copy = ::fcntl(udp_.fd(), F_DUPFD_CLOEXEC, 0); copy >= 0) {
      udp_ready.assign(copy, ec);
      if (ec) ::close(copy);
    }
    bool udp_waiting = false;
    Bytes buffer(65536);
    while (!ended_) {
      forwarded_ = false;
      if (!reading_) start_read();
      if (!udp_waiting && udp_ready.is_open()) {
        udp_waiting = true;
        udp_ready.async_wait(asio::posix::stream_descriptor::wait_read,
                             [&](beast::error_code) { udp_waiting = false; });
      }
      io_.poll();
      drain_udp(buffer);
      io_.poll();
      if (Steady::now() - last_message_ > options_.idle) break;
      if (options_.stop.stop_requested()) break;
      if (!forwarded_ && !ended_) io_.run_one_for(std::chrono::milliseconds(1));
    }
    ws_.control_callback();
    udp_ready.close(ec);
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).socket().close(ignored);
    work.reset();
    io_.restart();
    io_.run();  // lets the cancelled operations finish while their buffers still exist
  }

 private:
  void start_read() {
    reading_ = true;
    ws_.async_read(in_, [this](beast::error_code ec, std::size_t) {
      reading_ = false;
      if (ec) {
        ended_ = true;  // a close message, a broken connection or a protocol error
        return;
      }
      last_message_ = Steady::now();
      if (ws_.got_binary()) {
        const auto data = in_.cdata();
        const std::span<const std::uint8_t> datagram(static_cast<const std::uint8_t*>(data.data()),
                                                     data.size());
        if (fixed_) {
          (void)send_connected(udp_, datagram);
        } else if (peer_) {
          (void)udp_.send_to(datagram, *peer_);
        }
        forwarded_ = true;
      }
      in_.consume(in_.size());
      if (!ended_) start_read();
    });
  }

  void drain_udp(Bytes& buffer) {
    for (;;) {
      auto got = udp_.receive(buffer);
      if (!got) return;
      if (!fixed_) {
        if (!peer_) peer_ = got->from;
        if (!(got->from == *peer_)) continue;  // only the peer it first heard from
      }
      forwarded_ = true;
      if (outgoing_.size() >= options_.max_queued) continue;
      outgoing_.emplace_back(buffer.begin(), buffer.begin() + static_cast<long>(got->size));
      if (!writing_) start_write();
    }
  }

  void start_write() {
    writing_ = true;
    ws_.async_write(asio::buffer(outgoing_.front()), [this](beast::error_code ec, std::size_t) {
      writing_ = false;
      outgoing_.pop_front();
      if (ec) {
        ended_ = true;
        return;
      }
      if (!outgoing_.empty() && !ended_) start_write();
    });
  }

  Ws& ws_;
  asio::io_context& io_;
  proto::Socket udp_;
  std::optional<proto::SocketAddress> fixed_;
  std::optional<proto::SocketAddress> peer_;
  PumpOptions options_;
  beast::flat_buffer in_;
  std::deque<Bytes> outgoing_;
  Steady::time_point last_message_;
  bool reading_ = false;
  bool writing_ = false;
  bool ended_ = false;
  bool forwarded_ = false;
};

}  // namespace

void pump(PlainWebSocket& ws, asio::io_context& io, proto::Socket udp,
          std::optional<proto::SocketAddress> fixed, const PumpOptions& options) {
  Pump<PlainWebSocket>(ws, io, std::move(udp), fixed, options).run();
}

void pump(TlsWebSocket& ws, asio::io_context& io, proto::Socket udp,
          std::optional<proto::SocketAddress> fixed, const PumpOptions& options) {
  Pump<TlsWebSocket>(ws, io, std::move(udp), fixed, options).run();
}

}  // namespace nyro::link
