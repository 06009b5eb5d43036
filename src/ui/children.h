// Starting and stopping the host child and the player child, and following their output.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "ui/state.h"

namespace nyro::ui {

enum class Kind : int { Host = 0, Player = 1 };

// Environment variables through which the controller hands a player child its secrets, so they
// never stand on its command line (which every local user can read). The player reads and
// clears them at its start (see parse_play/play_environment.h).
inline constexpr const char* kPlayPinVariable = "NYRO_PLAY_PIN";
inline constexpr const char* kPlayLinkVariable = "NYRO_PLAY_LINK";

// Starts the executable with `words` as its arguments ("host", or the player's words of
// play_args) and two reader threads that apply its stdout status lines and stderr "NYRO: " error
// lines to the state. A child of the same kind that still runs is stopped first. For the player,
// an invite or account link target and the "--pin" value go to the child's environment instead
// of its arguments. Errors: the system's text when the executable cannot be found, or
// "cannot start: ..." (the state is then unchanged).
Status spawn_child(const StateRef& state, Kind kind, const std::vector<std::string>& words);

// Starts the host child unless one runs; the check and the start are one step for concurrent
// callers. Success when the host already runs.
Status start_host_if_stopped(const StateRef& state);

// Stops the child of that kind if one runs: the state is reset at once; then the host gets
// SIGTERM and up to 3 s to put its screens back before its process group is killed, the player's
// group is killed at once; the child is reaped. Returns once the child is gone.
void stop_child(const StateRef& state, Kind kind);

// The controller's end: stops the player, then the host, as stop_child does, and lets no child
// start afterwards (a start then fails with "NYRO is closing"); joins the readers of their output.
void stop_children_for_good(const StateRef& state);

// How long the host may take to end after SIGTERM.
inline constexpr std::chrono::milliseconds kHostStopGrace{3000};

// The host's error text when it ended by itself without an error line of its own, followed by
// how it ended: " (exit code N)" or " (signal N)" (nothing when that is not known). The host then
// keeps only this text; its players, requests, PIN and link are cleared.
inline constexpr std::string_view kHostStoppedUnexpectedly = "the host stopped unexpectedly";

}  // namespace nyro::ui
