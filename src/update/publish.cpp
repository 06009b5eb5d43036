#include "update/run.h"

namespace nyro::update {

Status publish(const std::string& /*first*/, const std::string& /*second*/,
               const std::string& /*third*/) {
  return fail("release publishing is not built yet");
}

}  // namespace nyro::update
