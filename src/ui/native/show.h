#pragma once

namespace nyro::ui::native {

// Brings the native main window to the front when one exists; otherwise does nothing.
void show();

}  // namespace nyro::ui::native
