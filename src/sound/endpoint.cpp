/*
 * Looks output devices up through a new PulseAudio connection on each call, turning every failure
 * into none or an empty name.
 */
#include "sound/endpoint.h"

#include "sound/pulse_connection.h"

namespace nyro::sound {

std::optional<Endpoint> find_output(std::string_view name) {
  if (name.empty()) return std::nullopt;
  auto conn = PulseConnection::connect();
  if (!conn) return std::nullopt;
  auto outputs = (*conn)->outputs();
  if (!outputs) return std::nullopt;
  return pick_output(*outputs, name);
}

std::string name_of(const Endpoint& endpoint) {
  auto conn = PulseConnection::connect();
  if (!conn) return "";
  auto outputs = (*conn)->outputs();
  if (!outputs) return "";
  for (const Endpoint& e : *outputs) {
    // Matched by server identifier alone, so a renamed device gives its current name.
    if (e.id == endpoint.id) return e.name;
  }
  return "";
}

}  // namespace nyro::sound
