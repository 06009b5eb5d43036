/*
 * Keeps the single window notice in the global NOTE slot, locking its mutex around every read and
 * write.
 */
#include "ui/native/notice.h"

namespace nyro::ui::native {

NoticeSlot NOTE;

Notice current_notice() {
  std::lock_guard lock(NOTE.mutex);
  return NOTE.notice;
}

void set_notice(std::string text, bool error) {
  std::lock_guard lock(NOTE.mutex);
  NOTE.notice = Notice{std::move(text), error};
}

void clear_notice_text() {
  std::lock_guard lock(NOTE.mutex);
  NOTE.notice.text.clear();
}

}  // namespace nyro::ui::native
