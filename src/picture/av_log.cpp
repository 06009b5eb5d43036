/*
 * Routes libav's log through one process-wide callback. Lines are dropped unless debug was set and
 * the level passes libav's threshold. Pieces are joined per thread, and each whole line goes to
 * the writer or, without one, to standard error.
 */
#include "picture/av_log.h"

extern "C" {
#include <libavutil/log.h>
}

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace nyro::picture {

namespace {

std::atomic<bool> shown{false};
std::mutex writer_mu;
std::function<void(std::string_view)>& writer() {
  // A function-local static, so the writer exists on first use; writer_mu guards every read and
  // change of it.
  static std::function<void(std::string_view)> w;
  return w;
}

void write_line(std::string_view line) {
  std::lock_guard lock(writer_mu);
  if (writer()) {
    writer()(line);
    return;
  }
  const std::string whole = "[video] " + std::string(line) + "\n";
  std::fwrite(whole.data(), 1, whole.size(), stderr);
  std::fflush(stderr);
}

// libav may write one line in several calls; the pieces of each thread are joined until its
// line feed.
void on_av_log(void* object, int level, const char* format, va_list args) {
  if (!shown.load(std::memory_order_relaxed) || level > av_log_get_level()) return;
  thread_local std::string pending;
  thread_local int print_prefix = 1;
  char piece[1024];
  va_list copy;
  va_copy(copy, args);
  av_log_format_line2(object, level, format, copy, piece, sizeof piece, &print_prefix);
  va_end(copy);
  pending += piece;
  // A piece may end mid-line or hold several lines. Each complete line is written and removed,
  // empty lines are skipped, and the rest waits for this thread's next call.
  for (std::size_t at; (at = pending.find('\n')) != std::string::npos;) {
    if (at > 0) write_line(std::string_view(pending).substr(0, at));
    pending.erase(0, at + 1);
  }
}

}  // namespace

void route_av_log(bool debug) {
  shown = debug;
  av_log_set_callback(on_av_log);
}

void set_av_log_writer(std::function<void(std::string_view line)> w) {
  std::lock_guard lock(writer_mu);
  writer() = std::move(w);
}

}  // namespace nyro::picture
