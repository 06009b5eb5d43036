// The display-mode listing's entry point.
#pragma once

namespace nyro::display {

void list_modes();

}  // namespace nyro::display
