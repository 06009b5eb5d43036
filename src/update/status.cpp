#include "update/status.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "core/version.h"

namespace nyro::update {

StatusRecord STATUS;

UpdateState StatusRecord::get() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void StatusRecord::set_available(std::string version) {
  std::lock_guard lock(mutex_);
  state_.available = std::move(version);
}

void StatusRecord::set_state(std::string state, float progress) {
  std::lock_guard lock(mutex_);
  state_.state = std::move(state);
  state_.progress = progress;
}

void StatusRecord::clear_state_if(std::string_view state) {
  std::lock_guard lock(mutex_);
  if (state_.state != state) return;
  state_.state.clear();
  state_.progress = 0.0f;
}

std::string json(const StatusRecord& record) {
  const UpdateState state = record.get();
  // nlohmann's object keeps its keys sorted, which is the order wanted here.
  nlohmann::json out = nlohmann::json::object();
  out["available"] = state.available;
  out["current"] = std::string(kVersion);
  const double progress = state.progress;
  out["progress"] = std::isfinite(progress) ? nlohmann::json(progress) : nlohmann::json(nullptr);
  out["state"] = state.state;
  // Texts from outside (a server's error reply) may hold broken UTF-8: it is replaced.
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace nyro::update
