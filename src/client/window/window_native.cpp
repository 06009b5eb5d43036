// The window's id on the desktop, kept apart: the X11 headers that SDL's system information
// pulls in define words (such as Status) that clash with the rest of the window code.
#include "client/window/window.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

namespace nyro::client::window {

std::uint64_t Window::native_id() const {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window_, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
  return info.info.x11.window;
}

}  // namespace nyro::client::window
