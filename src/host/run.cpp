#include "main/roles.h"

namespace nyro::host {

Status run() { return fail("the host role is not built yet"); }

}  // namespace nyro::host
