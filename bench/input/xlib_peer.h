// A bare XTest key injection through Xlib, kept apart: Xlib's macros clash with our names.
#pragma once

#include <cstdint>

namespace bench {

// Opens the display; false without one.
bool xlib_open();
// Presses or releases the key with that X keycode and flushes.
void xlib_key(std::uint8_t keycode, bool down);
void xlib_close();

}  // namespace bench
