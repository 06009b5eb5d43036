// The WebSocket streams of the bridge and the player's tunnel route (Boost.Beast).
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

namespace nyro::link {

namespace asio = boost::asio;
namespace beast = boost::beast;

using PlainWebSocket = beast::websocket::stream<beast::tcp_stream>;
using TlsWebSocket = beast::websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// Session datagrams travel one per binary message; a larger message ends its connection.
inline constexpr std::size_t kMaxMessage = 65536;

}  // namespace nyro::link
