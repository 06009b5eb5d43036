/*
 * Each Desktop call is written into events as one line of text, in call order, so a test can
 * compare what an injector sent with the expected strings; a button is printed as its number and a
 * wheel line ends in h or v.
 */
#include "host/input/fake_desktop.h"

namespace nyro::host::input {

void FakeDesktop::key(std::uint16_t linux_code, bool down) {
  events.push_back("key " + std::to_string(linux_code) + (down ? " down" : " up"));
}

void FakeDesktop::move_to(std::int32_t x, std::int32_t y) {
  events.push_back("move " + std::to_string(x) + " " + std::to_string(y));
}

void FakeDesktop::move_by(std::int32_t dx, std::int32_t dy) {
  events.push_back("by " + std::to_string(dx) + " " + std::to_string(dy));
}

void FakeDesktop::button(MouseButton button, bool down) {
  events.push_back("button " + std::to_string(static_cast<int>(button)) + (down ? " down" : " up"));
}

void FakeDesktop::wheel(std::int32_t notches, bool horizontal) {
  events.push_back("wheel " + std::to_string(notches) + (horizontal ? " h" : " v"));
}

}  // namespace nyro::host::input
