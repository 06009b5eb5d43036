// The player's reader of invites, made of the links library: the one place where the two meet.
#pragma once

#include "client/run.h"

namespace nyro {

// Reads a target text with the links' parser and opens its route with their dialler.
client::InviteReader invite_reader();

}  // namespace nyro
