// A plain WebSocket client for link tests (synchronous Boost.Beast).
#pragma once

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <optional>
#include <string>
#include <vector>

namespace nyro::test {

namespace asio = boost::asio;
namespace beast = boost::beast;

class WsClient {
 public:
  // Connects and asks for the upgrade on `path`; `ok()` tells whether the handshake passed.
  explicit WsClient(std::uint16_t port, const std::string& path = "/nyro") : ws_(io_) {
    beast::error_code ec;
    // A failed connect returns early, leaving ok_ false and error_ empty, and the stream is then
    // not set to binary.
    beast::get_lowest_layer(ws_).connect(
        asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    if (ec) return;
    // The 30 s limit covers only the handshake; expires_never then clears it, so a later write is
    // not cut off by the old deadline.
    beast::get_lowest_layer(ws_).expires_after(std::chrono::seconds(30));
    ws_.handshake("127.0.0.1", path, ec);
    beast::get_lowest_layer(ws_).expires_never();
    ok_ = !ec;
    if (ec) error_ = ec.message();
    // Outgoing messages are sent as binary frames; an incoming message over 1 MiB ends the read
    // with an error.
    ws_.binary(true);
    ws_.read_message_max(1 << 20);
  }
  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }

  bool send(const std::vector<std::uint8_t>& data) {
    beast::error_code ec;
    ws_.write(asio::buffer(data), ec);
    return !ec;
  }
  bool ping() {
    beast::error_code ec;
    // Sends a ping with an empty payload; an error means the connection can no longer write.
    ws_.ping({}, ec);
    return !ec;
  }
  // The next binary message; nothing when the connection ends or `wait` passes.
  std::optional<std::vector<std::uint8_t>> receive(
      std::chrono::milliseconds wait = std::chrono::seconds(30)) {
    // Each receive sets its own deadline. When a tcp_stream deadline expires, Beast closes the
    // socket, so after a timeout this client cannot be used again.
    beast::get_lowest_layer(ws_).expires_after(wait);
    beast::flat_buffer buffer;
    beast::error_code ec;
    ws_.read(buffer, ec);
    if (ec) {
      // error_ keeps the most recent failure, replacing any handshake error.
      error_ = ec.message();
      return std::nullopt;
    }
    // flat_buffer keeps its bytes in one contiguous block, so a single pointer range copies the
    // whole message.
    const auto* p = static_cast<const std::uint8_t*>(buffer.cdata().data());
    return std::vector<std::uint8_t>(p, p + buffer.size());
  }
  void close() {
    beast::error_code ec;
    // Errors from the close handshake are dropped.
    ws_.close(beast::websocket::close_code::normal, ec);
  }

 private:
  asio::io_context io_;
  beast::websocket::stream<beast::tcp_stream> ws_;
  bool ok_ = false;
  std::string error_;
};

}  // namespace nyro::test
