// What the window needs of the controller: the state JSON and the router, called in-process.
#pragma once

#include <string>
#include <string_view>

namespace nyro::ui::native {

class Controller {
 public:
  virtual ~Controller() = default;
  // The whole state JSON, written under the controller state's lock.
  virtual std::string state_json() = 0;
  // One router call (method, path, form body); returns the reply's body.
  virtual std::string route(std::string_view method, std::string_view path,
                            std::string_view body) = 0;
  // The visible window has just looked at the state (the notifier stays quiet meanwhile).
  virtual void polled() = 0;
  // Whether closing the window only hides it because the account keeps this PC online.
  virtual bool stay_when_closed() = 0;
};

}  // namespace nyro::ui::native
