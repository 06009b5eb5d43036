// The one notice line the window shows, set from any thread.
#pragma once

#include <mutex>
#include <string>

namespace nyro::ui::native {

struct Notice {
  std::string text;
  bool error = false;
};

// The notice and its lock.
struct NoticeSlot {
  std::mutex mutex;
  Notice notice;
};
extern NoticeSlot NOTE;

// A copy of the current notice.
Notice current_notice();
// Replaces the notice (no repaint; see note() of the window).
void set_notice(std::string text, bool error);
// Empties the notice's text and leaves its error flag.
void clear_notice_text();

}  // namespace nyro::ui::native
