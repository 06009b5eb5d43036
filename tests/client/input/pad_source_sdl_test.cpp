// SDL's game controllers in the XInput layout, checked with one of SDL's virtual controllers.
#include "client/input/pad_source_sdl.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

namespace nyro::client {
namespace {

// The cases pin both conversions. A trigger maps the SDL axis onto 0..255, with negatives giving 0
// (16384 gives 128, 128 gives 1). Stick Y is negated, and -32768 lands on 32767 rather than
// overflowing.
TEST(SdlPads, AxisConversions) {
  struct Case {
    std::int16_t sdl;
    std::uint8_t trigger;
    std::int16_t stick_y;
  } cases[] = {{0, 0, 0},  {32767, 255, -32767}, {-32768, 0, 32767}, {16384, 128, -16384},
               {-1, 0, 1}, {128, 1, -128}};
  for (const auto& c : cases) {
    EXPECT_EQ(trigger_from_sdl(c.sdl), c.trigger) << c.sdl;
    EXPECT_EQ(stick_y_from_sdl(c.sdl), c.stick_y) << c.sdl;
  }
}

TEST(SdlPads, AVirtualControllerReadsInTheXInputLayout) {
  auto pads = SdlPads::open();
  ASSERT_TRUE(pads) << pads.error();
  SDL_VirtualJoystickDesc desc{};
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  desc.naxes = SDL_CONTROLLER_AXIS_MAX;
  desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
  desc.name = "test pad";
  // The controller type and SDL's full axis and button counts let SDL's game-controller layout
  // apply to the virtual device. Where the platform refuses the attach, the test is skipped rather
  // than failed.
  int device = SDL_JoystickAttachVirtualEx(&desc);
  if (device < 0) GTEST_SKIP() << "no virtual controllers here: " << SDL_GetError();
  // The SetVirtual calls below need this open handle; it is closed before the device is detached.
  SDL_Joystick* joystick = SDL_JoystickOpen(device);
  ASSERT_NE(joystick, nullptr) << SDL_GetError();

  (*pads)->refresh();
  // After one refresh the single attached controller sits in slot 0, and slot 1 stays empty.
  ASSERT_TRUE((*pads)->read(0));
  EXPECT_FALSE((*pads)->read(1));

  SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_A, 1);
  SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_Y, 1);
  SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_START, 1);
  SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 1);
  SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_DPAD_LEFT, 1);
  SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_LEFTX, -32768);
  SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_LEFTY, 32767);    // pushed down
  SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_RIGHTY, -32768);  // pushed up
  SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
  (*pads)->refresh();
  auto reading = (*pads)->read(0);
  ASSERT_TRUE(reading);
  EXPECT_EQ(reading->buttons, pad_button::kA | pad_button::kY | pad_button::kStart |
                                  pad_button::kLeftShoulder | pad_button::kDpadLeft);
  // left_y -32767 and right_y 32767 show the Y flip: SDL's 32767 becomes -32767, and -32768
  // becomes 32767.
  EXPECT_EQ(reading->left_x, -32768);
  EXPECT_EQ(reading->left_y, -32767);
  EXPECT_EQ(reading->right_y, 32767);
  EXPECT_EQ(reading->right_trigger, 255);
  EXPECT_EQ(reading->left_trigger, 0);
  // The second read happens with no state change and must keep the packet number, so a counter
  // that rose on every read would fail here.
  std::uint32_t packet = reading->packet;
  EXPECT_EQ((*pads)->read(0)->packet, packet);  // unchanged state, same packet number

  (*pads)->vibrate(0, 65535, 257);  // accepted or ignored by the device; must not fail
  // Closing, detaching and refreshing must free slot 0, so the final read is empty.
  SDL_JoystickClose(joystick);
  SDL_JoystickDetachVirtual(device);
  (*pads)->refresh();
  EXPECT_FALSE((*pads)->read(0));
}

}  // namespace
}  // namespace nyro::client
