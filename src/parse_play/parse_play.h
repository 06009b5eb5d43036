// The player's command line.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "parse_play/options.h"
#include "settings/source.h"

namespace nyro {

// Parses the words after `play`/`client` into the options record; "--use-settings" reads
// `settings` once the words are read.
Result<client::Options> parse_play(const std::vector<std::string>& words,
                                   const settings::Source& settings);

// Whether the option word takes the next word as its value.
bool takes_value(std::string_view word);

// Overwrites, in the process's own argument memory, the secrets among the words after
// `play`/`client`: the value after "--pin", everything after the "#" of a link (its keys), and
// every word `is_code` calls an invite code (the code is the key). Other local users read the
// arguments of every process; the caller has copied them already.
void hide_play_secrets(std::span<char*> words,
                       const std::function<bool(std::string_view)>& is_code = {});

// The same for the words after `account`: the password, recovery code and authenticator code of
// "login" and "register", and the player's secrets among the options of "connect" (as above).
void hide_account_secrets(std::span<char*> words,
                          const std::function<bool(std::string_view)>& is_code = {});

}  // namespace nyro
