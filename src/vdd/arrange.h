// The pure rules of a virtual screen's life: which of its modes to take, where the other
// screens move while it is the main screen, and how the layout is repaired after it goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "display/screens.h"

namespace nyro::vdd {

// The mode for a request of `width` x `height` at `rate` Hz: the exact size, else the smallest
// of the same shape (within 2 %) that is at least as large, else the nearest size; then the rate
// nearest `rate`, a slower one counting four times its distance. Ties go to the first in list
// order. Nothing only when `modes` is empty.
std::optional<std::size_t> choose_mode(const std::vector<display::Mode>& modes, std::uint32_t width,
                                       std::uint32_t height, std::uint32_t rate);

// New places of the screens other than `added` so they sit right of it, `width` wide, keeping
// their layout.
std::vector<display::Placement> move_aside(const std::vector<display::ScreenEntry>& screens,
                                           const std::string& added, std::uint32_t width);

// Places that put the leftmost (then topmost) screen at (0, 0) as the main screen and keep the
// others' layout; nothing to do when no screen is left or one already sits at (0, 0).
std::vector<display::Placement> repair(const std::vector<display::ScreenEntry>& screens);

// "[(\"DUMMY0\", \"DUMMY0\", (0, 0), (1920, 1080)), ...]" for the diagnostic.
std::string list_text(const std::vector<display::ScreenEntry>& screens);

// "1280x720 @ 50/60" lines, sorted and distinct.
std::vector<std::string> mode_lines(const std::vector<display::Mode>& modes);

}  // namespace nyro::vdd
