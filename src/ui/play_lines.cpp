/*
 * Turns the "/api/play" form into the player child's word list and folds the player's "@" status
 * lines into the shared play state. play_args passes an invite on as typed, and otherwise needs an
 * address that socket_address can read; a bare IP gets the session port. on_play_line reads the
 * key=value tail of "@connected" and "@stats" lines through pairs and get, and only sets flags for
 * "@waiting" and "@needpin".
 */
#include "ui/play_lines.h"

#include "core/number.h"
#include "link/invite.h"
#include "proto/pin.h"
#include "proto/socket_address.h"
#include "ui/host_lines.h"

namespace nyro::ui {

namespace {

constexpr std::uint16_t kSessionPort = 47810;

std::string_view trim(std::string_view text) {
  auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// A missing key and a blank value both give an empty string.
std::string field(const Form& form, const char* key) {
  auto it = form.find(key);
  return it == form.end() ? std::string() : std::string(trim(it->second));
}

// An IPv4 or bracketed IPv6 address with a port, or a bare address given the session port.
std::optional<proto::SocketAddress> socket_address(std::string_view text) {
  if (auto bare = proto::SocketAddress::parse_ip(text, kSessionPort)) return bare;
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto port = parse_unsigned<std::uint16_t>(text.substr(colon + 1));
  // A port written with a leading '+' is refused whether or not parse_unsigned would take it.
  if (!port || text.substr(colon + 1).starts_with('+')) return std::nullopt;
  std::string_view ip = text.substr(0, colon);
  if (ip.starts_with('[') && ip.ends_with(']')) {
    ip = ip.substr(1, ip.size() - 2);
    auto address = proto::SocketAddress::parse_ip(ip, *port);
    if (!address || !address->is_ipv6()) return std::nullopt;
    return address;
  }
  auto address = proto::SocketAddress::parse_ip(ip, *port);
  if (!address || !address->is_ipv4()) return std::nullopt;
  return address;
}

}  // namespace

Result<std::vector<std::string>> play_args(const Form& form) {
  const std::string addr = field(form, "addr");
  // An invite goes on unchanged and never gets PIN words.
  if (link::is_invite(addr))
    return std::vector<std::string>{"play", addr, "--no-prompt", "--use-settings"};
  auto address = socket_address(addr);
  if (!address) return fail("bad address");
  std::vector<std::string> words{"play", address->to_string(), "--no-prompt", "--use-settings"};
  // A PIN that does not parse or fails is_pin is dropped without failing the request.
  if (auto pin = parse_unsigned<std::uint32_t>(field(form, "pin")); pin && proto::is_pin(*pin)) {
    words.push_back("--pin");
    words.push_back(std::to_string(*pin));
  }
  return words;
}

void on_play_line(State& state, std::string_view line, Instant now) {
  PlayState& play = state.play;
  if (line.starts_with("@waiting")) {
    play.waiting = true;
  } else if (line.starts_with("@connected ")) {
    // 11 is the length of "@connected ", and 7 below is that of "@stats ", so pairs sees only the
    // key=value text.
    const Pairs f = pairs(line.substr(11));
    play.connected = true;
    play.waiting = false;
    play.w = get<std::uint32_t>(f, "w");
    play.h = get<std::uint32_t>(f, "h");
    play.fps = get<std::uint32_t>(f, "fps");
    play.start = now;
  } else if (line.starts_with("@stats ")) {
    const Pairs f = pairs(line.substr(7));
    play.now_fps = get<float>(f, "fps");
    play.mbps = get<float>(f, "mbps");
    play.latency = get<float>(f, "latency");
    play.decode = get<float>(f, "decode");
    play.net = get<float>(f, "net");
    play.lost = get<std::uint32_t>(f, "lost");
  } else if (line.starts_with("@needpin")) {
    play.need_pin = true;
  }
}

}  // namespace nyro::ui
