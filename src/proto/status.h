// Status lines for the control centre ("@tag key=value ...") and the human lines around them,
// all through one writer so that lines from several threads never mix.
#pragma once

#include <concepts>
#include <cstdio>
#include <string>
#include <string_view>

namespace nyro::proto {

// Makes outside text safe to stand inside one line: every control character (C0, DEL, C1),
// including line feeds and escapes, and the line and paragraph separators U+2028/U+2029 become
// a space, and malformed UTF-8 becomes U+FFFD.
std::string clean_line_text(std::string_view text);

// One status line, built field by field. Every piece of text is cleaned, so no value can end
// the line early or carry control characters.
class StatusLine {
 public:
  explicit StatusLine(std::string_view tag);

  // A fixed word after the tag, or a free text without a key ("@route cloudflare").
  StatusLine& word(std::string_view text);
  // " key=value" with the value as it is (after cleaning).
  StatusLine& field(std::string_view key, std::string_view value);
  StatusLine& field(std::string_view key, const char* value) {
    return field(key, std::string_view(value));
  }
  StatusLine& field(std::string_view key, const std::string& value) {
    return field(key, std::string_view(value));
  }
  // Integers in decimal; a bool as "1" or "0".
  template <std::integral T>
  StatusLine& field(std::string_view key, T value) {
    if constexpr (std::same_as<T, bool>) {
      return field(key, std::string_view(value ? "1" : "0"));
    } else {
      return field(key, std::string_view(std::to_string(value)));
    }
  }
  // A fractional value with a fixed number of decimals (0: rounded, no point).
  StatusLine& fixed(std::string_view key, double value, int decimals);

  // The whole line with its line feed.
  std::string text() const { return line_ + '\n'; }

 private:
  std::string line_;
};

// Writes whole lines to one stream. Each line goes out with the stream's lock held and is
// flushed at its line feed, so threads of one process never interleave their lines.
class StatusWriter {
 public:
  explicit StatusWriter(std::FILE* out) : out_(out) {}

  void write(const StatusLine& line);
  // A line for people, cleaned like a status value so that it stays one line; one that would
  // begin with "@" gets a space in front, so it can never pass for a status line.
  void print(std::string_view text);

 private:
  void put(const std::string& whole_line);
  std::FILE* out_;
};

// The process's writer on standard output.
StatusWriter& status_out();

// Shorthands for status_out().
inline void status(const StatusLine& line) { status_out().write(line); }
inline void print_line(std::string_view text) { status_out().print(text); }

}  // namespace nyro::proto
