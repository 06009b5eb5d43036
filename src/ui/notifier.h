// Tray notifications for what waits for the user's answer while nobody looks at the control
// centre: a player asking to join this PC and a friend request on the account.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <set>
#include <stop_token>
#include <string>

#include "ui/state.h"

namespace nyro::ui {

// What the notifier reads and does outside the controller state; tests replace each.
struct NotifierHooks {
  // Microseconds on the clock of LAST_POLL.
  std::function<std::uint64_t()> now;
  // The pause between two cycles; false ends the loop.
  std::function<bool(std::chrono::milliseconds)> sleep;
  // Shows one notification.
  std::function<void(const std::string& title, const std::string& text)> notify;
  // The account client's state as JSON text; empty without an account client.
  std::function<std::string()> account_json;
};

// The hooks of the running controller: the process clock, the tray, the process's account
// client, and a pause that ends early (returning false) when `stop` is requested.
NotifierHooks notifier_hooks(std::stop_token stop);

class Notifier {
 public:
  Notifier(StateRef state, NotifierHooks hooks);

  // Cycles once a second until the sleep hook says to end.
  void run();
  // One cycle without its pause: notifies each request not seen before, unless somebody polled
  // the state in the last 3 s.
  void cycle();

 private:
  StateRef state_;
  NotifierHooks hooks_;
  std::set<std::string> joins_;    // tokens of the join requests seen
  std::set<std::string> friends_;  // names of the friend requests seen
};

// The notifier's thread body: runs until `stop` is requested.
void notifier(StateRef state, std::stop_token stop);

}  // namespace nyro::ui
