// What the target check asks of the desktop's windows; the real one is the apps module.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "apps/app_window.h"

namespace nyro::host::stream {

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;
  virtual bool is_window(std::int64_t window_id) = 0;
  virtual std::string exe_of(std::int64_t window_id) = 0;
  virtual std::optional<apps::AppWindow> find_by_exe(const std::string& exe) = 0;
  virtual std::optional<Rect> client_rect(std::int64_t window_id) = 0;
  virtual void bring_to_front(std::int64_t window_id) = 0;
};

// The desktop's own windows.
WindowSystem& desktop_windows();

}  // namespace nyro::host::stream
