// The account operations a user starts from the page or the window, and the connections the
// account server brokers to this PC.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "cloud/cloud.h"
#include "ui/form_map.h"
#include "ui/state.h"

namespace nyro::ui {

// Runs the form's "action" on the process's account client. The result is empty on success,
// otherwise the English message the user is shown. "connect" also starts the player on the
// account link of the PC reached.
std::string cloud_action(const StateRef& state, const Form& form);

// The signed-in user's name in the client's account view; empty when there is none.
std::string cloud_view_user(const cloud::Cloud& cloud);

// The host command that hands a brokered connection to the host: "cloud {room} {secret} {own}
// {relay} {from}". Nothing when a field of the event fails its form.
std::optional<std::string> cloud_command(const nlohmann::json& event);

// The account client's "incoming" event: starts the host when it does not run (then gives it
// 600 ms to come up) and writes it the connection's command. A malformed event is dropped.
void on_cloud_incoming(const StateRef& state, const nlohmann::json& event);

}  // namespace nyro::ui
