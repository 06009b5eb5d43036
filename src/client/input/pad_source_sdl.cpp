/*
 * SdlPads adapts SDL2's game-controller API to PadSource. refresh updates SDL, closes detached
 * controllers and opens new ones into free slots. read converts one slot's buttons and axes to the
 * XInput layout and counts state changes as packet numbers, and vibrate forwards rumble. One mutex
 * guards the slots and counters, so vibrate may run on another thread than refresh and read. open
 * must succeed before use, and the destructor closes every controller and quits the subsystem.
 */
#include "client/input/pad_source_sdl.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <string>

namespace nyro::client {

namespace {

struct ButtonMap {
  SDL_GameControllerButton sdl;
  std::uint16_t xinput;
};

// Drives read's button loop: each pressed SDL button sets its XInput bit.
constexpr ButtonMap kButtons[] = {
    {SDL_CONTROLLER_BUTTON_DPAD_UP, pad_button::kDpadUp},
    {SDL_CONTROLLER_BUTTON_DPAD_DOWN, pad_button::kDpadDown},
    {SDL_CONTROLLER_BUTTON_DPAD_LEFT, pad_button::kDpadLeft},
    {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, pad_button::kDpadRight},
    {SDL_CONTROLLER_BUTTON_START, pad_button::kStart},
    {SDL_CONTROLLER_BUTTON_BACK, pad_button::kBack},
    {SDL_CONTROLLER_BUTTON_LEFTSTICK, pad_button::kLeftThumb},
    {SDL_CONTROLLER_BUTTON_RIGHTSTICK, pad_button::kRightThumb},
    {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, pad_button::kLeftShoulder},
    {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, pad_button::kRightShoulder},
    {SDL_CONTROLLER_BUTTON_A, pad_button::kA},
    {SDL_CONTROLLER_BUTTON_B, pad_button::kB},
    {SDL_CONTROLLER_BUTTON_X, pad_button::kX},
    {SDL_CONTROLLER_BUTTON_Y, pad_button::kY},
};

// Like PadSnapshot's equality, this ignores the packet number.
bool same(const PadReading& a, const PadReading& b) {
  return a.buttons == b.buttons && a.left_trigger == b.left_trigger &&
         a.right_trigger == b.right_trigger && a.left_x == b.left_x && a.left_y == b.left_y &&
         a.right_x == b.right_x && a.right_y == b.right_y;
}

}  // namespace

std::uint8_t trigger_from_sdl(std::int16_t value) {
  int v = std::clamp<int>(value, 0, 32767);
  // Negative values clamp to 0. Adding about half the divisor rounds to nearest: 32767 gives 255
  // and 16384 gives 128.
  return static_cast<std::uint8_t>((v * 255 + 16383) / 32767);
}

std::int16_t stick_y_from_sdl(std::int16_t value) {
  // Negates the value: 1000 gives -1000. -32768 would give 32768, which does not fit, so min keeps
  // 32767.
  return static_cast<std::int16_t>(std::min(32767, -static_cast<int>(value)));
}

Result<std::unique_ptr<SdlPads>> SdlPads::open() {
  // The player's window has the focus, but the pads must work whatever SDL thinks of focus.
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
    return fail(std::string("cannot start the game controllers: ") + SDL_GetError());
  }
  // The constructor is private, so open uses new rather than make_unique.
  return std::unique_ptr<SdlPads>(new SdlPads());
}

SdlPads::~SdlPads() {
  {
    // Held while the controllers are closed, so a vibrate on another thread cannot reach a closed
    // pad.
    std::lock_guard lock(mu_);
    for (auto*& pad : slots_) {
      if (pad != nullptr) SDL_GameControllerClose(pad);
      pad = nullptr;
    }
  }
  SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

void SdlPads::refresh() {
  std::lock_guard lock(mu_);
  SDL_GameControllerUpdate();
  for (auto*& pad : slots_) {
    // Detached pads are freed first, so their slots can be reused in the same pass.
    if (pad != nullptr && !SDL_GameControllerGetAttached(pad)) {
      SDL_GameControllerClose(pad);
      pad = nullptr;
    }
  }
  // New controllers take the lowest free slots, in SDL's device order.
  int devices = SDL_NumJoysticks();
  for (int d = 0; d < devices; ++d) {
    if (!SDL_IsGameController(d)) continue;
    SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(d);
    // Instance IDs tell whether a device is already open in some slot, so no controller is opened
    // twice.
    bool known = std::any_of(slots_.begin(), slots_.end(), [&](_SDL_GameController* pad) {
      return pad != nullptr && SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(pad)) == id;
    });
    if (known) continue;
    auto free = std::find(slots_.begin(), slots_.end(), nullptr);
    // With all four slots taken, the remaining devices are left alone. An open that fails leaves
    // the slot null, and it is tried again on the next refresh.
    if (free == slots_.end()) break;
    *free = SDL_GameControllerOpen(d);
  }
}

std::optional<PadReading> SdlPads::read(int index) {
  // An index outside 0..3 reads as no pad.
  if (index < 0 || index >= kPadSlots) return std::nullopt;
  std::lock_guard lock(mu_);
  SDL_GameController* pad = slots_[index];
  if (pad == nullptr) return std::nullopt;
  PadReading r;
  for (const auto& map : kButtons) {
    if (SDL_GameControllerGetButton(pad, map.sdl)) r.buttons |= map.xinput;
  }
  r.left_trigger =
      trigger_from_sdl(SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_TRIGGERLEFT));
  r.right_trigger =
      trigger_from_sdl(SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT));
  r.left_x = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTX);
  r.left_y = stick_y_from_sdl(SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTY));
  r.right_x = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_RIGHTX);
  r.right_y = stick_y_from_sdl(SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_RIGHTY));
  // SDL keeps no packet number: count changes of state instead.
  if (!same(r, last_[index])) ++packets_[index];
  last_[index] = r;
  r.packet = packets_[index];
  return r;
}

void SdlPads::vibrate(int index, std::uint16_t large, std::uint16_t small) {
  if (index < 0 || index >= kPadSlots) return;
  std::lock_guard lock(mu_);
  if (slots_[index] == nullptr) return;
  // XInput keeps a vibration until it is changed; SDL wants a duration, so take its longest.
  (void)SDL_GameControllerRumble(slots_[index], large, small, 0xFFFF);
}

}  // namespace nyro::client
