/*
 * Remembers one current trouble so that each kind is reported once. `failed` and `unproven` return
 * a line only when the trouble switches to their kind, and `reached` returns one only when it
 * clears a trouble.
 */
#include "cloud/reach_note.h"

namespace nyro::cloud {

std::optional<std::string> ReachNote::failed(const std::string& error) {
  if (trouble_ == Trouble::Unreachable) return std::nullopt;
  trouble_ = Trouble::Unreachable;
  return "[cloud] cannot reach the NYRO server: " + error;
}

std::optional<std::string> ReachNote::unproven(const std::string& error) {
  if (trouble_ == Trouble::Unproven) return std::nullopt;
  trouble_ = Trouble::Unproven;
  return "[cloud] the server did not prove itself: " + error;
}

std::optional<std::string> ReachNote::reached() {
  // Read before clearing, so the line names the trouble that just ended; when there was none,
  // nothing is said.
  const Trouble was = trouble_;
  trouble_ = Trouble::None;
  if (was == Trouble::Unreachable) return std::string("[cloud] reached the NYRO server again");
  if (was == Trouble::Unproven) return std::string("[cloud] the NYRO server proved itself again");
  return std::nullopt;
}

}  // namespace nyro::cloud
