#include "ui/native/notice.h"

#include <mutex>

namespace nyro::ui::native {
namespace {

std::mutex& notice_mutex() {
  static std::mutex m;
  return m;
}
Notice& notice() {
  static Notice n;
  return n;
}

}  // namespace

Notice current_notice() {
  std::lock_guard lock(notice_mutex());
  return notice();
}

void set_notice(std::string text, bool error) {
  std::lock_guard lock(notice_mutex());
  notice() = Notice{std::move(text), error};
}

void clear_notice_text() {
  std::lock_guard lock(notice_mutex());
  notice().text.clear();
}

}  // namespace nyro::ui::native
