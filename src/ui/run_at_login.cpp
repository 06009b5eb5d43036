#include "ui/run_at_login.h"

namespace nyro::ui {

std::filesystem::path autostart_entry() { return {}; }
Status set_run_at_login(bool, const std::filesystem::path&) { return fail("not built yet"); }
void run_at_login(bool) {}

}  // namespace nyro::ui
