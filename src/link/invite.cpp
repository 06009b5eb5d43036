#include "link/invite.h"

#include "core/utf8.h"
#include "link/invite_code.h"
#include "proto/hex.h"
#include "settings/source.h"

namespace nyro::link {
namespace {

constexpr std::size_t kMaxHost = 119;
constexpr std::size_t kMinKey = 16;

bool host_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' ||
         c == '.' || c == ':';
}

bool key_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' ||
         c == '_';
}

bool all_of(std::string_view text, bool (*ok)(char)) {
  for (char c : text)
    if (!ok(c)) return false;
  return true;
}

std::string builtin_relay() { return std::string(settings::kBuiltinServer) + ":47820"; }

// The fields of a link's fragment; nothing when one of them rejects the whole link.
struct Fields {
  std::optional<std::string> k;
  std::optional<crypto::Key> c;
  std::optional<RoomId> r;
  std::optional<std::string> s;
};

// Each '&' piece must look like "x=value" with a one-letter name; an empty piece (a trailing '&'
// gives one) or an unknown letter rejects the whole link. A repeated field replaces the earlier
// one.
std::optional<Fields> read_fields(std::string_view fragment) {
  Fields fields;
  for (;;) {
    const auto amp = fragment.find('&');
    const std::string_view piece = fragment.substr(0, amp);
    if (piece.size() < 2 || piece[1] != '=') return std::nullopt;
    const std::string_view value = piece.substr(2);
    switch (piece[0]) {
      case 'c': {
        crypto::Key c{};
        if (!proto::from_hex(value, c)) return std::nullopt;
        fields.c = c;
        break;
      }
      case 'k':
        if (value.size() < kMinKey || !all_of(value, key_char)) return std::nullopt;
        fields.k = std::string(value);
        break;
      case 'r': {
        RoomId room{};
        if (proto::from_hex(value, room)) {
          fields.r = room;
        } else {
          fields.r.reset();  // a bad room is only absent, and forgets an earlier one
        }
        break;
      }
      case 's':
        if (value.empty() || value.size() > kMaxHost || !all_of(value, host_char))
          return std::nullopt;
        fields.s = std::string(value);
        break;
      default:
        return std::nullopt;
    }
    if (amp == std::string_view::npos) break;
    fragment.remove_prefix(amp + 1);
  }
  return fields;
}

}  // namespace

std::optional<Invite> parse(std::string_view text, const settings::Source& settings) {
  // Settings are loaded only for an invite code, so a link never reads them.
  if (normalize_code(text)) return parse(text, settings.load().get("relay_server"));
  return parse(text, std::string_view{});
}

bool is_invite(std::string_view text) { return parse(text, std::string_view{}).has_value(); }

std::optional<Invite> parse(std::string_view text, std::string_view relay_setting) {
  if (auto code = normalize_code(text)) {
    std::string relay(utf8::trim(relay_setting));
    // A blank or all-space setting falls back to the built-in server on port 47820.
    if (relay.empty()) relay = builtin_relay();
    return Invite{*code, std::nullopt, std::pair{relay, code_room(*code)}, std::nullopt};
  }
  std::string_view rest = utf8::trim(text);
  bool https;
  if (rest.starts_with("https://")) {
    https = true;
    rest.remove_prefix(8);
  } else if (rest.starts_with("nyro://")) {
    https = false;
    rest.remove_prefix(7);
  } else {
    return std::nullopt;
  }
  const auto hash = rest.find('#');
  if (hash == std::string_view::npos) return std::nullopt;
  std::string_view host = rest.substr(0, hash);
  while (host.ends_with('/')) host.remove_suffix(1);
  if (host.empty() || host.size() > kMaxHost || !all_of(host, host_char)) return std::nullopt;
  auto fields = read_fields(rest.substr(hash + 1));
  // A link needs a pairing key or an account secret; one carrying only s and r is rejected.
  if (!fields || (!fields->k && !fields->c)) return std::nullopt;

  Invite invite;
  invite.key = fields->k.value_or("");
  invite.c = fields->c;
  if (https) {
    invite.tunnel = std::string(host);
    // An https link names a relay only when both server and room are present; one alone is
    // ignored.
    if (fields->s && fields->r) invite.relay = std::pair{*fields->s, *fields->r};
  } else {
    // A nyro link without a usable room is rejected, since the room is its only target.
    if (!fields->r) return std::nullopt;
    invite.relay = std::pair{std::string(host), *fields->r};
  }
  return invite;
}

}  // namespace nyro::link
