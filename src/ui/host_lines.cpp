/*
 * Turns the host child's status lines into changes of the shared host state, and writes host
 * commands to its standard input. A line is split by pairs or with_name into key=value fields,
 * which the typed get lookups read, turning a missing or malformed value into empty text or zero.
 * on_host_line picks the change by the line's leading "@" tag. Guests and join requests are kept
 * by token, so a repeated token replaces its entry, and each list is capped. host_command checks a
 * command whole before it takes the state's mutex and writes it as one line.
 */
#include "ui/host_lines.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>

#include <limits.h>
#include <unistd.h>

#include "core/number.h"
#include "core/utf8.h"

namespace nyro::ui {

namespace {

// The six ASCII blanks that isspace accepts in the "C" locale; no byte of a multibyte UTF-8
// character is among them.
bool blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trim_ascii(std::string_view text) {
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// The rest of `line` after `tag`, or nothing when the line does not begin with it.
std::optional<std::string_view> after(std::string_view line, std::string_view tag) {
  if (!line.starts_with(tag)) return std::nullopt;
  return line.substr(tag.size());
}

// A missing key and a value that parse_unsigned rejects both give 0, so a malformed field reads
// like an absent one.
template <class T>
T unsigned_or_zero(const Pairs& fields, std::string_view key) {
  auto it = fields.find(key);
  if (it == fields.end()) return 0;
  return parse_unsigned<T>(it->second).value_or(0);
}

// A name as the page and the window show it: without bidirectional formatting characters and
// without the blanks they may have hidden at its ends.
std::string shown_name(std::string_view name) {
  const std::string clean = utf8::without_bidi_controls(name);
  return std::string(trim_ascii(clean));
}

// The client shown is the first guest's IP. When that guest leaves, the next one in the list
// becomes the client; with no guests it is empty.
void set_client(HostState& host) {
  host.client = host.guests.empty() ? "" : host.guests.front().ip;
}

template <class List>
void remove_token(List& list, const std::string& token) {
  std::erase_if(list, [&](const auto& entry) { return entry.token == token; });
}

// Each "@link" line carries one field, tested in this order. After "relay=abc", a later "edge=fra"
// still leaves "relay:abc"; only "state=starting" clears the edge. The two "state=" words are
// found anywhere in the text.
void on_link(HostState& host, std::string_view text) {
  if (auto relay = after(text, "relay=")) {
    host.link_edge = "relay:" + std::string(trim_ascii(*relay));
  } else if (auto edge = after(text, "edge=")) {
    // A relay room wins over a tunnel's location.
    if (!host.link_edge.starts_with("relay:")) host.link_edge = std::string(trim_ascii(*edge));
  } else if (auto url = after(text, "url=")) {
    host.link = std::string(trim_ascii(*url));
    host.link_state = "on";
  } else if (auto error = after(text, "error=")) {
    host.link.clear();
    host.link_state = "error:" + std::string(trim_ascii(*error));
  } else if (text.find("state=starting") != std::string_view::npos) {
    host.link_state = "starting";
    host.link_edge.clear();
  } else if (text.find("state=off") != std::string_view::npos) {
    host.link.clear();
    host.link_state.clear();
  }
}

}  // namespace

// Example: " a=1 b c=x=y a=2 " gives a=2 and c=x=y. "b" has no "=" and is skipped, and the empty
// word left by trailing blanks is skipped too. "=v" gives the empty key.
Pairs pairs(std::string_view text) {
  Pairs out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && blank(text[i])) ++i;
    std::size_t end = i;
    while (end < text.size() && !blank(text[end])) ++end;
    const std::string_view word = text.substr(i, end - i);
    if (auto eq = word.find('='); eq != std::string_view::npos) {
      out.insert_or_assign(std::string(word.substr(0, eq)), std::string(word.substr(eq + 1)));
    }
    i = end;
  }
  return out;
}

std::pair<Pairs, std::string> with_name(std::string_view text) {
  const auto at = text.find("name=");
  if (at == std::string_view::npos) return {pairs(text), std::string()};
  return {pairs(text.substr(0, at)), std::string(trim_ascii(text.substr(at + 5)))};
}

template <>
std::string get<std::string>(const Pairs& fields, std::string_view key) {
  auto it = fields.find(key);
  return it == fields.end() ? std::string() : it->second;
}

template <>
std::uint8_t get<std::uint8_t>(const Pairs& fields, std::string_view key) {
  return unsigned_or_zero<std::uint8_t>(fields, key);
}

template <>
std::uint32_t get<std::uint32_t>(const Pairs& fields, std::string_view key) {
  return unsigned_or_zero<std::uint32_t>(fields, key);
}

namespace {

// For a decimal number that lies outside a float's range: whether it is too large (else it is
// too close to zero). Decided by where its first nonzero digit stands, after the exponent.
bool too_large(std::string_view text) {
  if (!text.empty() && text.front() == '-') text.remove_prefix(1);
  const auto e = text.find_first_of("eE");
  const std::string_view mantissa = text.substr(0, e);
  std::string_view exponent = e == std::string_view::npos ? "" : text.substr(e + 1);
  const auto point = mantissa.find('.');
  const std::string_view whole = mantissa.substr(0, point);
  long long order = 0;  // the power of ten of the first nonzero digit
  if (const auto first = whole.find_first_not_of('0'); first != std::string_view::npos) {
    order = static_cast<long long>(whole.size() - first) - 1;
  } else {
    const std::string_view part =
        point == std::string_view::npos ? std::string_view() : mantissa.substr(point + 1);
    const auto first_digit = part.find_first_not_of('0');
    if (first_digit == std::string_view::npos) return false;
    order = -static_cast<long long>(first_digit) - 1;
  }
  if (!exponent.empty() && exponent.front() == '+') exponent.remove_prefix(1);
  long long power = 0;
  auto [end, ec] = std::from_chars(exponent.data(), exponent.data() + exponent.size(), power);
  if (ec == std::errc::result_out_of_range) return exponent.front() != '-';
  return order + power > 0;
}

}  // namespace

// from_chars takes no leading "+", so it is removed first. Examples: "+12.5" gives 12.5, "1e40"
// gives +infinity, "-1e-50" gives 0, and "3x" gives 0.
template <>
float get<float>(const Pairs& fields, std::string_view key) {
  auto it = fields.find(key);
  if (it == fields.end() || it->second.empty()) return 0.0f;
  std::string_view text = it->second;
  if (text.front() == '+') text.remove_prefix(1);
  float value = 0.0f;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // On out_of_range, from_chars still moves `end` past the whole number, so a fully read
  // out-of-range value passes this test.
  if (end != text.data() + text.size()) return 0.0f;
  // Beyond the range a float is infinite; too close to zero it is zero.
  if (ec == std::errc::result_out_of_range) {
    if (!too_large(text)) return 0.0f;
    return text.front() == '-' ? -std::numeric_limits<float>::infinity()
                               : std::numeric_limits<float>::infinity();
  }
  if (ec != std::errc()) return 0.0f;
  return value;
}

// "2", "yes" or an empty value give false.
bool flag(const Pairs& fields, std::string_view key) { return get<std::uint8_t>(fields, key) == 1; }

// First match wins. `is` also stores the text after the tag in `rest`. Every tag needs its
// trailing space except "@ended", which matches any line that begins with it.
void on_host_line(State& state, std::string_view line, Instant now) {
  HostState& host = state.host;
  std::string_view rest;
  auto is = [&](std::string_view tag) {
    if (!line.starts_with(tag)) return false;
    rest = line.substr(tag.size());
    return true;
  };
  if (is("@host ")) {
    host.pin = get<std::string>(pairs(rest), "pin");
  } else if (is("@stream ")) {
    const Pairs f = pairs(rest);
    host.w = get<std::uint32_t>(f, "w");
    host.h = get<std::uint32_t>(f, "h");
    host.fps = get<std::uint32_t>(f, "fps");
    // The stream's start is kept across later "@stream" lines; only "@ended" clears it, so the
    // next stream starts a new count.
    if (!host.start) host.start = now;
  } else if (is("@guest ")) {
    auto [f, name] = with_name(rest);
    GuestInfo guest{get<std::string>(f, "token"),
                    get<std::string>(f, "ip"),
                    shown_name(name),
                    flag(f, "kbm"),
                    flag(f, "owner"),
                    flag(f, "net")};
    // Because the old entry is removed first, a re-sent guest moves to the end of the list, which
    // can change the client. The cap is tested after the removal, so updating a known guest works
    // even at the limit.
    remove_token(host.guests, guest.token);
    // No host admits more players than its room holds; lines beyond that are not believed.
    if (host.guests.size() < kMaxGuests) host.guests.push_back(std::move(guest));
    set_client(host);
  } else if (is("@left ")) {
    remove_token(host.guests, get<std::string>(pairs(rest), "token"));
    set_client(host);
  } else if (is("@request ")) {
    auto [f, name] = with_name(rest);
    RequestInfo request{get<std::string>(f, "token"), get<std::string>(f, "ip"),
                        shown_name(name), flag(f, "net")};
    remove_token(host.requests, request.token);
    if (host.requests.size() < kMaxRequests) host.requests.push_back(std::move(request));
  } else if (is("@resolved ")) {
    remove_token(host.requests, get<std::string>(pairs(rest), "token"));
  } else if (is("@kbm ")) {
    const Pairs f = pairs(rest);
    const std::string token = get<std::string>(f, "token");
    auto it = std::find_if(host.guests.begin(), host.guests.end(),
                           [&](const GuestInfo& g) { return g.token == token; });
    // A "@kbm" line for an unknown token changes nothing.
    if (it != host.guests.end()) it->kbm = flag(f, "on");
  } else if (is("@target ")) {
    host.target = get<std::string>(pairs(rest), "state");
  } else if (is("@encoder ")) {
    host.encoder = std::string(trim_ascii(rest));
  } else if (is("@link ")) {
    on_link(host, rest);
  } else if (is("@hstats ")) {
    const Pairs f = pairs(rest);
    host.out_fps = get<float>(f, "fps");
    host.mbps = get<float>(f, "mbps");
  } else if (line.starts_with("@ended")) {
    host.client.clear();
    host.guests.clear();
    host.target.clear();
    host.out_fps = 0.0f;
    host.mbps = 0.0f;
    host.start.reset();
  }
}

Status host_command(const StateRef& state, std::string_view text) {
  // UTF-8 is checked first, so that utf8::next walks only valid text. An empty command writes a
  // bare line end.
  if (!utf8::valid(text)) return fail("the host command is not valid UTF-8");
  std::size_t pos = 0;
  while (auto c = utf8::next(text, pos)) {
    // A line break would let one argument add a second command.
    if (utf8::is_control(*c)) return fail("the host command holds a control character");
  }
  // The input pipe does not block: only a line that fits one atomic pipe write can never be
  // cut in half, leaving the next command glued to its end.
  if (text.size() + 1 > PIPE_BUF) return fail("the host command is too long");
  std::string line(text);
  line += '\n';
  std::lock_guard lock(state->mutex);
  // No host: success, as the header states.
  if (!state->state.host_stdin) return {};
  const int fd = state->state.host_stdin->get();
  std::size_t done = 0;
  // The pipe does not block, so a full pipe makes the write fail at once with EAGAIN. That failure
  // is reported, not waited out.
  while (done < line.size()) {
    const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(std::string("cannot write to the host: ") + std::strerror(errno));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace nyro::ui
