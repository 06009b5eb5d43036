#include <glib.h>

#include <memory>

#include "sound/endpoint.h"

namespace nyro::sound {
namespace {

// Unicode lower case of UTF-8 text; text that is not UTF-8 is taken byte for byte.
std::string lower(std::string_view text) {
  if (text.empty()) return {};
  // Checked first: lower-casing reads whole characters and would run past the end of a cut-off
  // one.
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    return std::string(text);
  }
  std::unique_ptr<gchar, decltype(&g_free)> low(
      g_utf8_strdown(text.data(), static_cast<gssize>(text.size())), g_free);
  if (!low) return std::string(text);
  return low.get();
}

}  // namespace

std::optional<Endpoint> pick_output(const std::vector<Endpoint>& endpoints,
                                    std::string_view wanted) {
  const std::string want = lower(wanted);
  if (want.empty()) return std::nullopt;
  for (const Endpoint& e : endpoints) {
    if (lower(e.name).find(want) != std::string::npos) return e;
  }
  // A sink made without a description of its own is known by its server name alone (PulseAudio
  // describes every null sink as "Null Output").
  for (const Endpoint& e : endpoints) {
    if (lower(e.id).find(want) != std::string::npos) return e;
  }
  return std::nullopt;
}

}  // namespace nyro::sound
