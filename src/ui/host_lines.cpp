#include "ui/host_lines.h"

namespace nyro::ui {

Pairs pairs(std::string_view) { return {}; }
std::pair<Pairs, std::string> with_name(std::string_view) { return {}; }
template <>
std::string get<std::string>(const Pairs&, std::string_view) {
  return {};
}
template <>
std::uint8_t get<std::uint8_t>(const Pairs&, std::string_view) {
  return 0;
}
template <>
std::uint32_t get<std::uint32_t>(const Pairs&, std::string_view) {
  return 0;
}
template <>
float get<float>(const Pairs&, std::string_view) {
  return 0;
}
bool flag(const Pairs&, std::string_view) { return false; }
void on_host_line(State&, std::string_view, Instant) {}
Status host_command(const StateRef&, std::string_view) { return {}; }

}  // namespace nyro::ui
