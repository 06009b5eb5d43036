// The entry of the command word `modes`.
#pragma once

namespace nyro::display {

// Prints the primary screen's current mode and every mode it offers.
void list_modes();

}  // namespace nyro::display
