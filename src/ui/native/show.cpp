#include "ui/native/show.h"

namespace nyro::ui::native {

// There is no native window yet, so there is nothing to bring to the front.
void show() {}

}  // namespace nyro::ui::native
