// Every route of the local interface: the one place where the page's and the window's actions
// become controller actions. Almost every route answers with the whole state JSON read after
// its action.
#pragma once

#include <functional>
#include <string_view>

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

// The same without a window.
Reply route(const StateRef& state, std::string_view method, std::string_view path,
            std::string_view body);

}  // namespace nyro::ui
