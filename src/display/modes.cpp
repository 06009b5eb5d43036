/*
 * Writes a fixed notice to standard error instead of listing display modes.
 */
#include <cstdio>

#include "display/run.h"

namespace nyro::display {

void list_modes() { std::fputs("NYRO: the display-mode listing is not built yet\n", stderr); }

}  // namespace nyro::display
