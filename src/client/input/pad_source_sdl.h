// Game controllers through SDL2's game-controller layer, mapped to the XInput layout.
#pragma once

#include <array>
#include <memory>
#include <mutex>

#include "client/input/pad_source.h"
#include "core/result.h"

struct _SDL_GameController;

namespace nyro::client {

class SdlPads final : public PadSource {
 public:
  // Starts SDL's game-controller subsystem; fails when SDL cannot.
  static Result<std::unique_ptr<SdlPads>> open();
  ~SdlPads() override;

  void refresh() override;
  std::optional<PadReading> read(int index) override;
  void vibrate(int index, std::uint16_t large, std::uint16_t small) override;

 private:
  SdlPads() = default;

  std::mutex mu_;
  std::array<_SDL_GameController*, kPadSlots> slots_{};
  std::array<PadReading, kPadSlots> last_{};
  std::array<std::uint32_t, kPadSlots> packets_{};
};

// SDL's axis values as XInput reports them: triggers 0..32767 to 0..255, and stick y turned
// round (SDL's y grows downwards, XInput's upwards).
std::uint8_t trigger_from_sdl(std::int16_t value);
std::int16_t stick_y_from_sdl(std::int16_t value);

}  // namespace nyro::client
