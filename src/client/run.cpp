#include "client/run.h"

namespace nyro::client {

Status run(Options /*options*/) { return fail("the player role is not built yet"); }

}  // namespace nyro::client
