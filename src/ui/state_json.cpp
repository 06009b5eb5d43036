/*
 * Builds the state JSON and the windows JSON by appending fixed fragments to a string. state_json
 * with a Context first drops a stale update refusal, then gathers the outside sources afresh. It
 * writes "self", "host", "play", "hosts", "settings", "paired", "cloud", "offer", "update" and
 * "installed" in that order. Every string value goes through esc by way of quoted. The paired,
 * cloud and update texts are already JSON and are pasted as they are.
 */
#include "ui/state_json.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "cloud/cloud.h"
#include "core/number.h"
#include "core/utf8.h"
#include "proto/config.h"
#include "proto/key_file.h"
#include "proto/local_address.h"
#include "ui/updates.h"
#include "update/install/install.h"
#include "update/status.h"

namespace nyro::ui {

namespace {

// The port in "self" is this constant and is never read from the settings.
constexpr int kSessionPort = 47810;

const char* boolean(bool value) { return value ? "true" : "false"; }

// Appends `"text"` with the text escaped.
void quoted(std::string& out, std::string_view text) {
  out += '"';
  out += esc(text);
  out += '"';
}

// Opens a guest or join-request member with the fields both have: {"token":…,"ip":…,"name":….
void person(std::string& out, std::string_view token, std::string_view ip, std::string_view name) {
  // The object is left open so that each caller can append its own fields and the closing brace.
  out += "{\"token\":";
  quoted(out, token);
  out += ",\"ip\":";
  quoted(out, ip);
  out += ",\"name\":";
  quoted(out, name);
}

std::uint64_t seconds_since(const std::optional<Instant>& start, Instant now) {
  // With no start, or a start later than `now`, the result is 0. Otherwise it is truncated to
  // whole seconds: a start 90.7 s ago gives 90.
  if (!start || now < *start) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(now - *start).count());
}

void host_object(std::string& out, const HostState& host, Instant now) {
  out += "{\"running\":";
  out += boolean(host.running);
  out += ",\"pin\":";
  quoted(out, host.pin);
  out += ",\"client\":";
  quoted(out, host.client);
  out += ",\"w\":" + std::to_string(host.w);
  out += ",\"h\":" + std::to_string(host.h);
  out += ",\"fps\":" + std::to_string(host.fps);
  out += ",\"encoder\":";
  quoted(out, host.encoder);
  out += ",\"out_fps\":" + one_decimal(host.out_fps);
  out += ",\"mbps\":" + one_decimal(host.mbps);
  out += ",\"error\":";
  quoted(out, host.error);
  // Elapsed stays 0 while no guest is connected, even if a start time is still recorded.
  out += ",\"elapsed\":" + std::to_string(host.client.empty() ? 0 : seconds_since(host.start, now));
  out += ",\"guests\":[";
  for (std::size_t i = 0; i < host.guests.size(); ++i) {
    const GuestInfo& g = host.guests[i];
    if (i) out += ',';
    person(out, g.token, g.ip, g.name);
    out += ",\"kbm\":";
    out += boolean(g.kbm);
    out += ",\"owner\":";
    out += boolean(g.owner);
    out += ",\"net\":";
    out += boolean(g.net);
    out += '}';
  }
  out += "],\"requests\":[";
  for (std::size_t i = 0; i < host.requests.size(); ++i) {
    const RequestInfo& r = host.requests[i];
    if (i) out += ',';
    person(out, r.token, r.ip, r.name);
    out += ",\"net\":";
    out += boolean(r.net);
    out += '}';
  }
  out += "],\"target\":";
  quoted(out, host.target);
  out += ",\"link\":";
  quoted(out, host.link);
  out += ",\"link_state\":";
  quoted(out, host.link_state);
  out += ",\"link_edge\":";
  quoted(out, host.link_edge);
  out += '}';
}

void play_object(std::string& out, const PlayState& play, Instant now) {
  out += "{\"running\":";
  out += boolean(play.running);
  out += ",\"connected\":";
  out += boolean(play.connected);
  out += ",\"target\":";
  quoted(out, play.target);
  out += ",\"w\":" + std::to_string(play.w);
  out += ",\"h\":" + std::to_string(play.h);
  out += ",\"fps\":" + std::to_string(play.fps);
  out += ",\"now_fps\":" + one_decimal(play.now_fps);
  out += ",\"mbps\":" + one_decimal(play.mbps);
  out += ",\"latency\":" + one_decimal(play.latency);
  out += ",\"decode\":" + one_decimal(play.decode);
  out += ",\"net\":" + one_decimal(play.net);
  out += ",\"lost\":" + std::to_string(play.lost);
  out += ",\"need_pin\":";
  out += boolean(play.need_pin);
  out += ",\"waiting\":";
  out += boolean(play.waiting);
  out += ",\"error\":";
  quoted(out, play.error);
  // Elapsed counts only while connected, so waiting for a PIN or an approval shows 0.
  out += ",\"elapsed\":" + std::to_string(play.connected ? seconds_since(play.start, now) : 0);
  out += '}';
}

}  // namespace

std::string esc(std::string_view text) {
  // Broken UTF-8 (never in a status line, possible in a window title) is repaired first, so the
  // JSON stays valid for any bytes.
  if (!utf8::valid(text)) return esc(utf8::lossy(text));
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (static_cast<unsigned char>(c) < 0x20) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

std::string one_decimal(float value) {
  // NaN and infinities give "0", because JSON has no literal for them. Other values are rounded by
  // "%.1f": 59.94 gives "59.9".
  if (!std::isfinite(value)) return "0";
  char buf[64];
  const int n = std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(value));
  // If snprintf fails, n is negative and the result is empty. The largest float, about 3.4e38,
  // needs 39 digits plus sign and ".0", so it fits in 64 bytes.
  return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

std::string paired_members(std::string_view keys_text, std::string_view labels_text) {
  std::map<std::string, std::string, std::less<>> labels;
  // Each label line is "id label", split at its first blank. A line with no blank is skipped, and
  // a later line for the same id replaces an earlier one.
  while (!labels_text.empty()) {
    const auto end = labels_text.find('\n');
    std::string_view line = labels_text.substr(0, end);
    // The last line is read even without a trailing newline, and a trailing CR from CRLF text is
    // stripped below.
    labels_text = end == std::string_view::npos ? std::string_view() : labels_text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto blank = line.find(' ');
    if (blank == std::string_view::npos) continue;
    labels.insert_or_assign(std::string(line.substr(0, blank)),
                            std::string(line.substr(blank + 1)));
  }
  std::string out;
  // The key map is ordered by id, ascending.
  for (const auto& [id, key] : proto::parse_keys(keys_text)) {
    const std::string id_text = std::to_string(id);
    std::string_view label;
    if (auto it = labels.find(id_text); it != labels.end()) label = it->second;
    std::string_view ip;
    std::uint64_t since = 0;
    if (const auto bar = label.find('|'); bar != std::string_view::npos) {
      ip = label.substr(0, bar);
      since = parse_unsigned<std::uint64_t>(label.substr(bar + 1)).value_or(0);
    }
    if (!out.empty()) out += ',';
    // The id is written as a JSON string, not as a number.
    out += "{\"id\":\"" + id_text + "\",\"ip\":";
    quoted(out, ip);
    out += ",\"since\":" + std::to_string(since) + "}";
  }
  return out;
}

StateSources gather_sources(const Context& context) {
  StateSources s;
  s.settings = context.settings->load();
  s.name = s.settings.get("name");
  // The name comes from the "name" setting, then the context's computer name, then "NYRO".
  if (s.name.empty()) s.name = context.computer.empty() ? "NYRO" : context.computer;
  // With no local address found, "ip" stays an empty string.
  if (auto local = proto::local_address()) s.ip = local->ip_text();
  const auto dir = proto::config_dir();
  // A missing file reads as empty text, which gives an empty "paired" array.
  s.paired = paired_members(proto::read_file(dir / "paired.txt").value_or(""),
                            proto::read_file(dir / "paired_labels.txt").value_or(""));
  auto client = cloud::get();
  // Names of friends and devices come from the account server: shown without bidirectional
  // formatting characters, which never belong to the JSON's own structure.
  s.cloud = client ? utf8::without_bidi_controls(client->json())
                   : std::string("{\"status\":\"off\"}");
  s.update = update::json();
  s.installed = install::installed();
  return s;
}

std::string state_json(const State& state, const StateSources& sources, Instant now) {
  std::string out;
  out.reserve(4096);
  out += "{\"self\":{\"name\":";
  quoted(out, sources.name);
  out += ",\"ip\":";
  quoted(out, sources.ip);
  out += ",\"port\":" + std::to_string(kSessionPort);
  out += "},\"host\":";
  host_object(out, state.host, now);
  out += ",\"play\":";
  play_object(out, state.play, now);
  out += ",\"hosts\":[";
  for (std::size_t i = 0; i < state.hosts.size(); ++i) {
    if (i) out += ',';
    out += "{\"addr\":";
    quoted(out, state.hosts[i].addr);
    out += ",\"name\":";
    quoted(out, state.hosts[i].name);
    out += '}';
  }
  out += "],\"settings\":{";
  bool first = true;
  // There is one member per known default key, in the order of the defaults table, each with its
  // loaded value or an empty string.
  for (const settings::Default& d : settings::defaults()) {
    if (!first) out += ',';
    first = false;
    out += '"';
    out += d.key;
    out += "\":";
    quoted(out, sources.settings.get(d.key));
  }
  out += "},\"paired\":[";
  out += sources.paired;
  out += "],\"cloud\":";
  out += sources.cloud;
  out += ",\"offer\":";
  quoted(out, state.offer);
  out += ",\"update\":";
  out += sources.update;
  out += ",\"installed\":";
  out += boolean(sources.installed);
  out += '}';
  return out;
}

std::string state_json(const State& state, const Context& context) {
  // The refusal is dropped before the sources are gathered, so the "update" text read below no
  // longer shows a stream-running refusal once no stream runs.
  drop_stale_refusal(state);
  return state_json(state, gather_sources(context), std::chrono::steady_clock::now());
}

std::string windows_json(const std::vector<apps::AppWindow>& windows) {
  std::string out = "[";
  for (std::size_t i = 0; i < windows.size(); ++i) {
    const apps::AppWindow& w = windows[i];
    if (i) out += ',';
    // The window id is written as a decimal string under "hwnd".
    out += "{\"hwnd\":\"" + std::to_string(w.window_id) + "\",\"title\":";
    // Bidirectional control characters are removed before escaping, so a title cannot reorder the
    // text shown around it.
    quoted(out, utf8::without_bidi_controls(w.title));
    out += ",\"exe\":";
    quoted(out, utf8::without_bidi_controls(w.exe));
    out += ",\"w\":" + std::to_string(w.w) + ",\"h\":" + std::to_string(w.h) + ",\"min\":";
    out += boolean(w.minimised);
    out += '}';
  }
  out += ']';
  return out;
}

std::string windows_json() { return windows_json(apps::list()); }

}  // namespace nyro::ui
