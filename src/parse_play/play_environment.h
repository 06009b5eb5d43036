// Secrets a controller hands its player child through the environment instead of the command
// line: the PIN and the invite or account link.
#pragma once

#include <string>
#include <vector>

namespace nyro {

// Reads NYRO_PLAY_LINK and NYRO_PLAY_PIN once, removes both from this process's environment
// (so nothing this process starts inherits them) and adds them to the player's words: the link
// as the target, the PIN as "--pin", each only when the words do not already have one: what a
// person typed wins.
void take_play_environment(std::vector<std::string>& words);

}  // namespace nyro
