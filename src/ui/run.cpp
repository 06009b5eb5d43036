#include "ui/run.h"

namespace nyro::ui {

Status run(bool /*serve*/) { return fail("the control centre is not built yet"); }

Status open_invite(const std::string& /*link*/) {
  return fail("opening invite links is not built yet");
}

}  // namespace nyro::ui
