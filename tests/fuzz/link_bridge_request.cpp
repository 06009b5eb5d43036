// libFuzzer harness: what the bridge reads from the internet through the tunnel: the request's
// first bytes that decide between page and WebSocket, then the upgrade request as the WebSocket
// layer parses it, with the header limit it uses (8 KiB).
// Build (from the repository root):
//   clang++-14 -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -Isrc \
//     tests/fuzz/link_bridge_request.cpp src/link/bridge.cpp src/link/pump.cpp \
//     src/link/relay_socket.cpp src/core/utf8.cpp src/proto/socket.cpp \
//     src/proto/socket_address.cpp -lssl -lcrypto -o build/link_bridge_request_fuzz
//   build/link_bridge_request_fuzz tests/fuzz/corpus/link_bridge_request
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "link/bridge.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace http = boost::beast::http;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // Page or WebSocket: only "GET /nyro " with an upgrade header, in any letter case.
  if (nyro::link::is_bridge_request(text)) {
    check(size >= 10);
    std::string start(text.substr(0, 10));
    for (char& c : start) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    check(start == "get /nyro ");
  }

  // The upgrade request as the WebSocket layer reads it, with the bridge's limits.
  http::request_parser<http::empty_body> parser;
  parser.header_limit(8192);
  boost::beast::error_code ec;
  std::size_t used = 0;
  while (used < size && !parser.is_done()) {
    const auto n = parser.put(boost::asio::buffer(data + used, size - used), ec);
    if (ec || n == 0) break;
    used += n;
  }
  if (parser.is_header_done() && !ec) {
    const auto& request = parser.get();
    (void)boost::beast::websocket::is_upgrade(request);
    check(used <= size);
  }
  return 0;
}
