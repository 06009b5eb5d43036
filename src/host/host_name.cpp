#include "host/host_name.h"

#include "core/utf8.h"

namespace nyro::host {

std::string fit_name(std::string_view name) {
  if (name.size() <= kMaxNameBytes) return std::string(name);
  // The name comes from the settings file or the system: repair it before cutting, so the cut
  // falls on a real character boundary.
  return std::string(utf8::prefix(utf8::lossy(name), kMaxNameBytes));
}

}  // namespace nyro::host
