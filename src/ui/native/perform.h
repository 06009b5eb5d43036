// What every drawn action does: posts to the controller's router, background actions for the
// slow ones, the clipboard, the popups, and the few fields of the window's own record.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "ui/native/act.h"
#include "ui/native/app.h"
#include "ui/native/background.h"
#include "ui/native/controller.h"

namespace nyro::ui::native {

// What the actions reach outside the controller; each has a working default.
struct ActionPorts {
  // Puts text on the clipboard (the process's clipboard).
  std::function<bool(const std::string&)> copy;
  // Sets the account client's error text, empty to clear it (only when the client exists).
  std::function<void(const std::string&)> account_error;
  // Asks the window to take a fresh state and repaint.
  std::function<void()> refresh;
};

class Actions {
 public:
  explicit Actions(std::shared_ptr<Controller> controller, ActionPorts ports = {});
  // Waits for the background actions still running.
  ~Actions() = default;

  // Carries out act on the window's thread. Never waits on the network, the host or the
  // player: those requests run as background actions.
  void perform(App& app, const Act& act);
  // After a setting was saved: the settings that this PC's account record carries refresh it.
  void after_setting(std::string_view key);
  // Waits for every background action started so far (tests, and the window's end).
  void join() { background_.join(); }

 private:
  // Runs one POST on a background thread, then then (with the reply), then a refresh.
  void background(std::string path, std::string body,
                  std::function<void(const Json&)> then = nullptr);
  void share_window(App& app, const Json& st, const Act& act);
  void choose(App& app, const Json& st, const Act& act);

  std::shared_ptr<Controller> controller_;
  ActionPorts ports_;
  // Last member: joined first, while everything its threads use still exists.
  Background background_;
};

}  // namespace nyro::ui::native
