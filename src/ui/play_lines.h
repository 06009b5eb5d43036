// The player child's word list and its status lines.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "ui/form_map.h"
#include "ui/state.h"

namespace nyro::ui {

// The player's words from the "/api/play" form ("addr", "pin"): "play", the target,
// "--no-prompt", "--use-settings" and, for an address target with a PIN (six digits, 100000 to
// 999999), "--pin" and the PIN. Error "bad address" when the target is neither an invite nor an
// address.
Result<std::vector<std::string>> play_args(const Form& form);

// Applies one player status line to the state; other lines change nothing. The caller holds
// the state's mutex and has checked the child's generation.
void on_play_line(State& state, std::string_view line,
                  Instant now = std::chrono::steady_clock::now());

}  // namespace nyro::ui
