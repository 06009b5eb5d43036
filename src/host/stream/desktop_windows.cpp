#include "host/stream/window_system.h"

namespace nyro::host::stream {
namespace {

class DesktopWindows final : public WindowSystem {
 public:
  bool is_window(std::int64_t hwnd) override { return apps::is_window(hwnd); }
  std::string exe_of(std::int64_t hwnd) override { return apps::exe_of(hwnd); }
  std::optional<apps::AppWindow> find_by_exe(const std::string& exe) override {
    return apps::find_by_exe(exe);
  }
  std::optional<Rect> client_rect(std::int64_t hwnd) override { return apps::client_rect(hwnd); }
  void bring_to_front(std::int64_t hwnd) override { apps::bring_to_front(hwnd); }
};

}  // namespace

WindowSystem& desktop_windows() {
  static DesktopWindows windows;
  return windows;
}

}  // namespace nyro::host::stream
