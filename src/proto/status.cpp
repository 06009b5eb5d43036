#include "proto/status.h"

#include <cmath>

#include "core/utf8.h"

namespace nyro::proto {

std::string clean_line_text(std::string_view text) {
  const std::string repaired = utf8::lossy(text);
  std::string out;
  out.reserve(repaired.size());
  std::size_t pos = 0;
  while (pos < repaired.size()) {
    std::size_t start = pos;
    const char32_t c = *utf8::next(repaired, pos);
    if (utf8::is_control(c) || c == 0x2028 || c == 0x2029) {
      // The line and paragraph separators end a line for many readers too.
      out += ' ';
    } else {
      out.append(repaired, start, pos - start);
    }
  }
  return out;
}

StatusLine::StatusLine(std::string_view tag) : line_("@" + clean_line_text(tag)) {}

StatusLine& StatusLine::word(std::string_view text) {
  line_ += ' ';
  line_ += clean_line_text(text);
  return *this;
}

StatusLine& StatusLine::field(std::string_view key, std::string_view value) {
  line_ += ' ';
  line_ += clean_line_text(key);
  line_ += '=';
  line_ += clean_line_text(value);
  return *this;
}

StatusLine& StatusLine::fixed(std::string_view key, double value, int decimals) {
  char buffer[64];
  if (!std::isfinite(value)) value = 0;
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  std::string_view text = buffer;
  // A small negative value rounds to "-0.0": print it as zero.
  if (text.starts_with('-') && text.find_first_not_of("0.", 1) == std::string_view::npos) {
    text.remove_prefix(1);
  }
  return field(key, text);
}

void StatusWriter::write(const StatusLine& line) { put(line.text()); }

void StatusWriter::print(std::string_view text) {
  std::string line = clean_line_text(text);
  // Only status lines begin with "@": a line for people that would is moved off the margin.
  if (line.starts_with('@')) line.insert(0, 1, ' ');
  line += '\n';
  put(line);
}

void StatusWriter::put(const std::string& whole_line) {
  // A reader that went away is not our failure to report: the line is dropped.
  flockfile(out_);
  (void)std::fwrite(whole_line.data(), 1, whole_line.size(), out_);
  (void)std::fflush(out_);
  funlockfile(out_);
}

StatusWriter& status_out() {
  static StatusWriter writer(stdout);
  return writer;
}

}  // namespace nyro::proto
