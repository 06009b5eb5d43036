/*
 * Answers every account command, whatever its words, with a failure.
 */
#include "cloud/run.h"

namespace nyro::cloud {

Status command(const std::vector<std::string>& /*words*/) {
  return fail("the account client is not built yet");
}

}  // namespace nyro::cloud
