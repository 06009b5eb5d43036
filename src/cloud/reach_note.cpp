#include "cloud/reach_note.h"

namespace nyro::cloud {

std::optional<std::string> ReachNote::failed(const std::string& error) {
  if (down_) return std::nullopt;
  down_ = true;
  return "[cloud] cannot reach the NYRO server: " + error;
}

std::optional<std::string> ReachNote::reached() {
  if (!down_) return std::nullopt;
  down_ = false;
  return std::string("[cloud] reached the NYRO server again");
}

}  // namespace nyro::cloud
