// Splits the virtual screen into two monitors side by side (left one primary) for as long as it
// lives: 640 x 720 each. Xlib lives in the source file only (its macros clash with our names).
#pragma once

#include <memory>

namespace nyro::test {

class TwoMonitors {
 public:
  TwoMonitors();
  ~TwoMonitors();
  TwoMonitors(const TwoMonitors&) = delete;
  TwoMonitors& operator=(const TwoMonitors&) = delete;
  bool ok() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace nyro::test
