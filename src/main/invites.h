// The player's reader of invites, made of the links library: the one place where the two meet.
#pragma once

#include <memory>

#include "client/run.h"
#include "settings/source.h"

namespace nyro {

// Reads a target text with the links' parser (an invite code's relay from `settings` at that
// moment) and opens its route with their dialler; `debug` prints each failed tunnel attempt.
client::InviteReader invite_reader(std::shared_ptr<const settings::Source> settings,
                                   bool debug = false);

}  // namespace nyro
