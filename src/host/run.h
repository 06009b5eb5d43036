// The host role's entry point and the host's one-shot diagnostics, as the command words reach
// them.
#pragma once

#include "core/result.h"

namespace nyro::host {

// The host role: start-up, then the main loop until a stop signal or the end of standard input
// sends every guest away; success then.
Status run();
// Lists the encoders and decoders this machine offers (`nyro probe`).
void probe_codecs();
// Tries full-colour (4:4:4) encoding with this machine's encoders (`nyro test444`).
void test444();

}  // namespace nyro::host
