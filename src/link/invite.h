// Invite links: the one reader of every form a player is given as a target (an invite code, an
// "https://" tunnel link or a "nyro://" relay or account link).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/crypto.h"
#include "link/relay_room.h"
#include "settings/source.h"

namespace nyro::link {

struct Invite {
  std::string key;                                      // the pairing password; may be empty
  std::optional<std::string> tunnel;                    // host[:port] of an https tunnel link
  std::optional<std::pair<std::string, RoomId>> relay;  // relay server and room
  std::optional<crypto::Key> c;                         // an account connection secret
};

// The invite in `text`, or nothing when the text is no invite (it is then an address). An
// invite code is dialled through the "relay_server" setting, read from `settings` only then.
std::optional<Invite> parse(std::string_view text, const settings::Source& settings);
// Tells whether `text` is an invite of any form rather than an address.
bool is_invite(std::string_view text);
// The same with the relay setting given (for an invite code; trimmed, empty: the built-in one).
std::optional<Invite> parse(std::string_view text, std::string_view relay_setting);

}  // namespace nyro::link
