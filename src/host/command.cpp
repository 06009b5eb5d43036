/*
 * Turns lines of operator text into Command values. read_commands reads a descriptor, cuts the
 * bytes into lines capped at kMaxCommandLine, hands each to parse_command and sends any result on
 * the channel, ending with a Stop when input ends. The parsing helpers look only at ASCII
 * whitespace, digits and hex, and stop_for_signal gives each stop signal a readable reason.
 */
#include "host/command.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <limits>
#include <vector>

#include "core/number.h"
#include "proto/hex.h"

namespace nyro::host {
namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Splits at the first space: the text before it and the text after it (empty without a space).
std::pair<std::string_view, std::string_view> split_first(std::string_view s) {
  // Only a space splits; tabs stay inside the word, and the rest may begin with more spaces, which
  // callers trim.
  auto at = s.find(' ');
  if (at == std::string_view::npos) return {s, {}};
  return {s.substr(0, at), s.substr(at + 1)};
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// A decimal i64 with an optional sign.
std::optional<std::int64_t> parse_i64(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // Checked first so an empty text or a second sign is refused before from_chars runs.
  if (!all_digits(s)) return std::nullopt;
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    // A negative magnitude may reach max + 1, so "-9223372036854775808" gives the lowest i64
    // without negating an out-of-range value.
    if (magnitude > max + 1) return std::nullopt;
    return magnitude == max + 1 ? std::numeric_limits<std::int64_t>::min()
                                : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > max) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> parse_hex(std::string_view s) {
  std::array<std::uint8_t, N> out{};
  if (!proto::from_hex(s, out)) return std::nullopt;
  return out;
}

std::vector<std::string_view> fields(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_space(s[i])) ++i;
    std::size_t start = i;
    while (i < s.size() && !is_space(s[i])) ++i;
    // Runs of any whitespace separate fields, and no empty field is produced.
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

std::string clean_cloud_label(std::string_view raw) {
  std::string out;
  for (char c : raw) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '.' || c == '_';
    // Characters other than letters, digits, '.' and '_' are dropped uncounted, and at most 20 are
    // kept: "my-pc!" becomes "mypc".
    if (keep && out.size() < 20) out.push_back(c);
  }
  return out;
}

}  // namespace

std::optional<Command> parse_command(std::string_view line) {
  // An empty or unknown first word gives no command.
  auto [word, rest] = split_first(trim(line));
  if (word == "share") {
    auto [window_text, name] = split_first(rest);
    auto window = parse_i64(trim(window_text));
    if (!window) return std::nullopt;
    // The name keeps its inner spaces and may be empty.
    return command::Share{*window, std::string(trim(name))};
  }
  if (word == "accept" || word == "deny" || word == "kick") {
    auto token = parse_unsigned<std::uint64_t>(trim(rest));
    if (!token) return std::nullopt;
    if (word == "accept") return command::Accept{*token};
    if (word == "deny") return command::Deny{*token};
    return command::Kick{*token};
  }
  if (word == "kbm") {
    auto [token_text, on_text] = split_first(rest);
    auto token = parse_unsigned<std::uint64_t>(trim(token_text));
    if (!token) return std::nullopt;
    // Any text but "0", including none, turns it on: "kbm 7" enables.
    return command::Kbm{*token, trim(on_text) != "0"};
  }
  if (word == "link") {
    auto arg = trim(rest);
    if (arg == "new" || arg == "on") return command::LinkSwitch{true};
    if (arg == "off") return command::LinkSwitch{false};
    return std::nullopt;
  }
  if (word == "cloud") {
    auto parts = fields(rest);
    // Fields past the fifth are ignored, and own is set only by exactly "1".
    if (parts.size() < 5) return std::nullopt;
    auto room = parse_hex<16>(parts[0]);
    auto secret = parse_hex<32>(parts[1]);
    if (!room || !secret) return std::nullopt;
    command::CloudPair pair;
    pair.room = *room;
    pair.secret = *secret;
    pair.own = parts[2] == "1";
    pair.relay = std::string(parts[3]);
    pair.label = clean_cloud_label(parts[4]);
    return pair;
  }
  return std::nullopt;
}

command::Stop stop_for_signal(int signal) {
  switch (signal) {
    case SIGINT:
      return {"Ctrl+C (SIGINT)"};
    case SIGTERM:
      return {"asked to stop (SIGTERM)"};
    case SIGHUP:
      return {"its terminal closed (SIGHUP)"};
    default:
      return {"signal " + std::to_string(signal)};
  }
}

void read_commands(int fd, const std::shared_ptr<CommandChannel>& channel,
                   const std::function<void(std::string_view)>& say, int wake_fd) {
  // Each byte is looked at once; only the line being read is kept, and only while it fits.
  std::string line;
  line.reserve(4096);
  bool dropping = false;  // the current line grew too long: the rest of it is skipped
  auto finish_line = [&] {
    if (!dropping)
      if (auto cmd = parse_command(line)) channel->send(std::move(*cmd));
    line.clear();
    dropping = false;
  };
  char buf[4096];
  for (;;) {
    if (wake_fd >= 0) {
      pollfd watch[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
      // Waits on both descriptors without a timeout, so the wake descriptor can end the reader
      // while it would otherwise block on read.
      const int ready = ::poll(watch, 2, -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) break;
      // Returns without a Stop and without parsing a partial line, even if input is ready too.
      if (watch[1].revents != 0) return;  // woken: the reader's owner is ending
    }
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // end of input or a read error
    std::string_view chunk(buf, static_cast<std::size_t>(n));
    while (!chunk.empty()) {
      const std::size_t end = chunk.find('\n');
      // A carriage return before the newline stays in the line; parse_command's trim removes it.
      const std::string_view piece = chunk.substr(0, end);
      // Once the kept text and the new piece together pass kMaxCommandLine, the line is emptied,
      // its storage freed by the swap, and the rest up to the next newline skipped; the notice is
      // said once per line.
      if (!dropping && line.size() + piece.size() > kMaxCommandLine) {
        dropping = true;
        std::string().swap(line);
        if (say) {
          say("[host] a command line longer than " + std::to_string(kMaxCommandLine) +
              " bytes was dropped");
        }
      }
      if (!dropping) line.append(piece);
      if (end == std::string_view::npos) break;
      finish_line();
      chunk.remove_prefix(end + 1);
    }
  }
  // A last line without a newline is still parsed; a dropped one is already empty here.
  if (!line.empty()) finish_line();
  channel->send(command::Stop{"standard input was closed"});
}

}  // namespace nyro::host
