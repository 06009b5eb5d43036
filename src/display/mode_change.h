// Switching the streamed screen to the player's size, and the guard that puts it back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/result.h"
#include "display/screens.h"
#include "proto/line_sink.h"

namespace nyro::display {

// A screen switched for the player. Dropping it (or `restore`) puts back exactly the mode,
// position and screen size it replaced. The screens and the output must outlive it.
class ModeChange {
 public:
  ModeChange(Screens& screens, proto::LineSink& out, SavedMode saved)
      : screens_(&screens), out_(&out), saved_(std::move(saved)) {}
  ModeChange(ModeChange&& other) noexcept;
  ModeChange& operator=(ModeChange&& other) noexcept;
  ModeChange(const ModeChange&) = delete;
  ModeChange& operator=(const ModeChange&) = delete;
  ~ModeChange();

  const std::string& device() const { return saved_.output; }

  // Puts the screen back and says so ("[display] screen restored" and "@display restored"),
  // or says that it could not. Later calls do nothing.
  Status restore();

 private:
  Screens* screens_;
  proto::LineSink* out_;
  SavedMode saved_;
};

// Switches the screen that shows `window` (0: the desktop) to the mode closest to the player's
// size and rate, with its two lines, and waits (within kSettleBound) until the server shows the
// screen in that mode. Nothing when no mode fits, the screen already has that size, or the switch
// was refused (then a "could not switch" line says why).
std::optional<ModeChange> match_player(Screens& screens, proto::LineSink& out, std::int64_t window,
                                       std::uint32_t width, std::uint32_t height,
                                       std::uint32_t rate);

// The primary screen's current mode ("now: ...") and its sorted, distinct modes, one a line.
void list_modes(Screens& screens, proto::LineSink& out);

}  // namespace nyro::display
