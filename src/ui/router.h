// Every route of the local interface: the one place where the page's and the window's actions
// become controller actions. Almost every route answers with the whole state JSON read after
// its action.
#pragma once

#include <functional>
#include <string_view>

#include "settings/settings.h"
#include "ui/http.h"
#include "ui/state.h"

namespace nyro::ui {

// The routes over one controller state. `show` brings the native window to the front (nothing
// when empty).
class Routes {
 public:
  Routes(StateRef state, std::function<void()> show);

  // Never fails: an unknown method or path gets "404 Not Found". May block for the route's
  // waits, a child's start or stop and network searches. `cross_site` (a browser's
  // Sec-Fetch-Site) keeps a state read from counting as a poll of the user's own page.
  Reply operator()(std::string_view method, std::string_view path, std::string_view body,
                   bool cross_site = false) const;
  Reply operator()(const Request& request) const {
    return (*this)(request.method, request.path, request.body, request.cross_site);
  }

 private:
  StateRef state_;
  std::function<void()> show_;
};

// Stores the shared window's program name and title (cut to 120 characters) in the settings
// and gives the name the host is to be told: the one the settings accepted, so that it has
// passed their rule (no control characters, no path). What the settings refuse is stored, and
// sent, empty.
std::string remember_share(settings::Settings& settings, std::string_view exe,
                           std::string_view title);

// The same without a window.
Reply route(const StateRef& state, std::string_view method, std::string_view path,
            std::string_view body);

}  // namespace nyro::ui
