#include "link/hosted.h"

namespace nyro::link {

Result<Hosted> host(const std::string&) {
  return fail("internet links are not available in this build");
}

}  // namespace nyro::link
