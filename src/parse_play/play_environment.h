// Secrets a controller hands its player child through the environment instead of the command
// line: the PIN and the invite or account link.
#pragma once

#include <string>
#include <vector>

namespace nyro {

// Reads NYRO_PLAY_LINK and NYRO_PLAY_PIN once, removes both from this process's environment
// (so nothing this process starts inherits them) and adds them to the player's words: the link
// as the target, the PIN as "--pin". Words already on the command line stay as they are.
void take_play_environment(std::vector<std::string>& words);

}  // namespace nyro
