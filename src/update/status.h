// The process-wide update state that the control centre shows.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace nyro::update {

struct UpdateState {
  // A newer, correctly signed release found by the last successful check; empty until then.
  std::string available;
  // "downloading" while a download runs, "error:" + message after a failed one.
  std::string state;
  // Fraction of the release downloaded; 0 after a failure.
  float progress = 0.0f;
};

// One update state behind a mutex held only to copy or assign.
class StatusRecord {
 public:
  UpdateState get() const;
  void set_available(std::string version);
  void set_state(std::string state, float progress);
  // Empties the state (progress 0) only when it is exactly `state`, in one step, so a state set
  // meanwhile by someone else stays.
  void clear_state_if(std::string_view state);

 private:
  mutable std::mutex mutex_;
  UpdateState state_;
};

// The process's update state.
extern StatusRecord STATUS;

// The state as compact JSON with the keys "available", "current", "progress" (null when not
// finite) and "state", in that order.
std::string json(const StatusRecord& record = STATUS);

}  // namespace nyro::update
