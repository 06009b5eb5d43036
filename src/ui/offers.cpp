#include "ui/offers.h"

namespace nyro::ui {

void offer(const StateRef&, std::string_view) {}
std::function<void()> clipboard_finder(StateRef) {
  return [] {};
}

}  // namespace nyro::ui
