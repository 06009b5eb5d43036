/*
 * Adapts the process's shared controller state to the window's Controller interface. State reads
 * run under the state's mutex, while routed requests go to ui::route, which takes that lock
 * itself. Each poll stamps LAST_POLL. Closing keeps the process running only when stay_online is
 * set and an account is signed in. run_for wires the window's action and setting callbacks to an
 * Actions object that outlives the window's loop.
 */
#include "ui/native/state_controller.h"

#include <memory>
#include <mutex>
#include <utility>

#include "cloud/cloud.h"
#include "proto/now.h"
#include "settings/settings.h"
#include "ui/native/perform.h"
#include "ui/native/window.h"
#include "ui/process_slots.h"
#include "ui/router.h"
#include "ui/state_json.h"

namespace nyro::ui::native {

namespace {

// The default signed-in test: false when the process has no account client.
bool account_signed_in() {
  std::shared_ptr<cloud::Cloud> client = cloud::get();
  return client != nullptr && client->signed_in();
}

}  // namespace

// An empty signed_in falls back to account_signed_in, so signed_in_ is always callable.
StateController::StateController(StateRef state, std::function<bool()> signed_in)
    : state_(std::move(state)),
      signed_in_(signed_in ? std::move(signed_in) : std::function<bool()>(account_signed_in)) {}

std::string StateController::state_json() {
  std::lock_guard lock(state_->mutex);
  return ui::state_json(state_->state, state_->context);
}

std::string StateController::route(std::string_view method, std::string_view path,
                                   std::string_view body) {
  // The router takes the state's lock itself.
  return ui::route(state_, method, path, body).body;
}

// Stamps the current time in microseconds from proto::now_us.
void StateController::polled() { LAST_POLL.store(proto::now_us()); }

bool StateController::stay_when_closed() {
  // The settings are read first; signed_in_ is called only when stay_online is on, because &&
  // short-circuits.
  return state_->context.settings->load().on("stay_online") && signed_in_();
}

Status run_for(const StateRef& state) {
  auto controller = std::make_shared<StateController>(state);
  // Declared before the window runs and ended after it: joins the actions still running.
  Actions actions(controller);
  WindowOptions options;
  options.stay = state->context.stay;
  options.hit_dump = state->context.hit_dump;
  // The action is dropped when window_app gives no App. The lambda holds actions by reference,
  // which stays valid because actions outlives run().
  options.on_act = [&actions](const Act& act) {
    if (App* app = window_app()) actions.perform(*app, act);
  };
  options.after_setting = [&actions](std::string_view key) { actions.after_setting(key); };
  return run(controller, std::move(options));
}

}  // namespace nyro::ui::native
