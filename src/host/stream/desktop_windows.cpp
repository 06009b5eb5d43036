/*
 * Gives the stream code a WindowSystem that forwards each call unchanged to the apps function of
 * the same name, so the capture loop can take this one or any other WindowSystem passed in.
 */
#include "host/stream/window_system.h"

namespace nyro::host::stream {
namespace {

class DesktopWindows final : public WindowSystem {
 public:
  bool is_window(std::int64_t window_id) override { return apps::is_window(window_id); }
  std::string exe_of(std::int64_t window_id) override { return apps::exe_of(window_id); }
  std::optional<apps::AppWindow> find_by_exe(const std::string& exe) override {
    return apps::find_by_exe(exe);
  }
  std::optional<Rect> client_rect(std::int64_t window_id) override {
    return apps::client_rect(window_id);
  }
  void bring_to_front(std::int64_t window_id) override { apps::bring_to_front(window_id); }
};

}  // namespace

WindowSystem& desktop_windows() {
  // A function-local static is built once, on the first call, and every caller gets the same
  // object.
  static DesktopWindows windows;
  return windows;
}

}  // namespace nyro::host::stream
