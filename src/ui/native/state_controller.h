// The window's view of the controller running in this process: its shared state and its router.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "ui/native/controller.h"
#include "ui/state.h"

namespace nyro::ui::native {

class StateController final : public Controller {
 public:
  // `signed_in` tells whether the process's account client exists and is signed in; the real
  // account client's answer when empty.
  explicit StateController(StateRef state, std::function<bool()> signed_in = {});

  std::string state_json() override;
  std::string route(std::string_view method, std::string_view path, std::string_view body) override;
  void polled() override;
  bool stay_when_closed() override;

 private:
  StateRef state_;
  std::function<bool()> signed_in_;
};

// Runs the window over this controller state until the user closes it for good; an error text
// at once when no window can be made.
Status run_for(const StateRef& state);

}  // namespace nyro::ui::native
