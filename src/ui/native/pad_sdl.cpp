// Game controllers through SDL's game-controller subsystem only: no SDL window or video.
#include <SDL2/SDL.h>

#include <algorithm>

#include "ui/native/pad.h"

namespace nyro::ui::native {
namespace {

class SdlPad final : public Pad {
 public:
  SdlPad() = default;
  ~SdlPad() override {
    if (controller_ != nullptr) SDL_GameControllerClose(controller_);
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
  }
  SdlPad(const SdlPad&) = delete;
  SdlPad& operator=(const SdlPad&) = delete;

  std::optional<PadReading> read() override {
    // Also notices controllers plugged in or pulled out since the last call.
    SDL_GameControllerUpdate();
    if (controller_ != nullptr && !SDL_GameControllerGetAttached(controller_)) {
      SDL_GameControllerClose(controller_);
      controller_ = nullptr;
    }
    if (controller_ == nullptr) {
      for (int i = 0; i < SDL_NumJoysticks() && controller_ == nullptr; ++i)
        if (SDL_IsGameController(i)) controller_ = SDL_GameControllerOpen(i);
      if (controller_ == nullptr) return std::nullopt;
    }
    PadReading r;
    auto button = [&](SDL_GameControllerButton b, std::uint16_t bit) {
      if (SDL_GameControllerGetButton(controller_, b) != 0) r.buttons |= bit;
    };
    button(SDL_CONTROLLER_BUTTON_DPAD_UP, PAD_UP);
    button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, PAD_DOWN);
    button(SDL_CONTROLLER_BUTTON_DPAD_LEFT, PAD_LEFT);
    button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, PAD_RIGHT);
    button(SDL_CONTROLLER_BUTTON_START, PAD_START);
    button(SDL_CONTROLLER_BUTTON_A, PAD_A);
    button(SDL_CONTROLLER_BUTTON_B, PAD_B);
    r.stick_x = SDL_GameControllerGetAxis(controller_, SDL_CONTROLLER_AXIS_LEFTX);
    // SDL's Y grows downwards; the reading's grows upwards.
    const int y = SDL_GameControllerGetAxis(controller_, SDL_CONTROLLER_AXIS_LEFTY);
    r.stick_y = static_cast<std::int16_t>(std::clamp(-y, -32768, 32767));
    return r;
  }

 private:
  SDL_GameController* controller_ = nullptr;
};

}  // namespace

std::unique_ptr<Pad> open_system_pad() {
  // The controller process handles its own signals; SDL must not take SIGINT and SIGTERM.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) return nullptr;
  // Controllers are read by polling; no one takes events from SDL's queue, so none are queued.
  SDL_GameControllerEventState(SDL_IGNORE);
  SDL_JoystickEventState(SDL_IGNORE);
  return std::make_unique<SdlPad>();
}

}  // namespace nyro::ui::native
