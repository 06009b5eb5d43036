// Audio devices of the sound server, found by their names.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nyro::sound {

// One device: the server's own identifier and the name people see (its description).
struct Endpoint {
  std::string id;
  std::string name;
  bool operator==(const Endpoint&) const = default;
};

// The first endpoint whose name contains wanted, ignoring case, else the first whose server
// identifier does; none for an empty wanted.
std::optional<Endpoint> pick_output(const std::vector<Endpoint>& endpoints,
                                    std::string_view wanted);

// The active output device of the sound server whose name (else identifier) contains name,
// ignoring case, as pick_output chooses. Every failure (no server, no such device) gives none.
std::optional<Endpoint> find_output(std::string_view name);

// The name people see of an output device, as the server tells it now; empty on any failure.
std::string name_of(const Endpoint& endpoint);

}  // namespace nyro::sound
