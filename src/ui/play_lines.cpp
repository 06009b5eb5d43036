#include "ui/play_lines.h"

namespace nyro::ui {

Result<std::vector<std::string>> play_args(const Form&) { return fail("bad address"); }
void on_play_line(State&, std::string_view, Instant) {}

}  // namespace nyro::ui
