#include "ui/state_json.h"

namespace nyro::ui {

std::string esc(std::string_view text) { return std::string(text); }
std::string one_decimal(float) { return "0.0"; }
StateSources gather_sources() { return {}; }
std::string paired_members(std::string_view, std::string_view) { return {}; }
std::string state_json(const State&, const StateSources&, Instant) { return "{}"; }
std::string state_json(const State& state) {
  return state_json(state, gather_sources(), Instant{});
}
std::string windows_json(const std::vector<apps::AppWindow>&) { return "[]"; }
std::string windows_json() { return "[]"; }

}  // namespace nyro::ui
