/*
 * Pure layout rules for a virtual screen, with no state. choose_mode picks an index into a mode
 * list. move_aside and repair return placements for the caller to stage and apply. list_text and
 * mode_lines format screens and modes as text for the diagnostic.
 */
#include "vdd/arrange.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <tuple>

namespace nyro::vdd {

using display::Mode;
using display::Placement;
using display::ScreenEntry;

// Example: a request of 1366x768 at 75 Hz with modes 1920x1080@60, 1920x1080@144 and 1280x720@60
// has no exact size. 1920x1080 is within 2 % of the shape and large enough, and 60 Hz (distance 4
// * 15 = 60) beats 144 Hz (distance 69).
std::optional<std::size_t> choose_mode(const std::vector<Mode>& modes, std::uint32_t width,
                                       std::uint32_t height, std::uint32_t rate) {
  if (modes.empty()) return std::nullopt;
  std::optional<std::size_t> size;
  // The loop stops at the first exact size, so among duplicates the earliest is kept.
  for (std::size_t i = 0; i < modes.size() && !size; ++i)
    if (modes[i].width == width && modes[i].height == height) size = i;
  // A zero height has no shape, so it goes straight to the nearest size.
  if (!size && height != 0) {
    const float aspect = static_cast<float>(width) / static_cast<float>(height);
    for (std::size_t i = 0; i < modes.size(); ++i) {
      const auto& m = modes[i];
      if (m.width < width || m.height < height || m.height == 0) continue;
      const float shape = static_cast<float>(m.width) / static_cast<float>(m.height);
      if (std::fabs(shape - aspect) / aspect >= 0.02f) continue;
      const auto area = std::uint64_t{m.width} * m.height;
      if (!size || area < std::uint64_t{modes[*size].width} * modes[*size].height) size = i;
    }
  }
  if (!size) {
    // Nearest means the smallest sum of the width and height differences; the strict comparison
    // keeps the earliest on ties.
    auto distance = [&](const Mode& m) {
      return std::llabs(std::int64_t{m.width} - width) +
             std::llabs(std::int64_t{m.height} - height);
    };
    for (std::size_t i = 0; i < modes.size(); ++i)
      if (!size || distance(modes[i]) < distance(modes[*size])) size = i;
  }
  const std::uint32_t w = modes[*size].width, h = modes[*size].height;
  // A slower rate weighs four times its distance: for 60 Hz wanted, 50 Hz scores 40 and 75 Hz
  // scores 15.
  auto rate_distance = [&](std::uint32_t f) -> std::int64_t {
    return f >= rate ? std::int64_t{f} - rate : 4 * (std::int64_t{rate} - f);
  };
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < modes.size(); ++i) {
    if (modes[i].width != w || modes[i].height != h) continue;
    if (!best || rate_distance(modes[i].rate) < rate_distance(modes[*best].rate)) best = i;
  }
  return best;
}

std::vector<Placement> move_aside(const std::vector<ScreenEntry>& screens, const std::string& added,
                                  std::uint32_t width) {
  std::vector<const ScreenEntry*> others;
  for (const auto& s : screens)
    if (s.device_name != added) others.push_back(&s);
  std::vector<Placement> placements;
  if (others.empty()) return placements;
  std::int32_t min_x = others.front()->x, min_y = others.front()->y;
  for (const auto* s : others) {
    min_x = std::min(min_x, s->x);
    min_y = std::min(min_y, s->y);
  }
  // The others keep their offsets from their top-left corner: screens at (-1920, 0) and (0, 0)
  // with `width` 1280 move to (1280, 0) and (3200, 0).
  for (const auto* s : others)
    placements.push_back(
        {s->device_name, s->x - min_x + static_cast<std::int32_t>(width), s->y - min_y, {}, false});
  return placements;
}

std::vector<Placement> repair(const std::vector<ScreenEntry>& screens) {
  std::vector<Placement> placements;
  if (screens.empty()) return placements;
  for (const auto& s : screens)
    if (s.x == 0 && s.y == 0) return placements;
  const ScreenEntry* chosen = &screens.front();
  for (const auto& s : screens)
    if (std::tie(s.x, s.y) < std::tie(chosen->x, chosen->y)) chosen = &s;
  for (const auto& s : screens)
    placements.push_back({s.device_name, s.x - chosen->x, s.y - chosen->y, {}, &s == chosen});
  return placements;
}

namespace {
// Backslashes and double quotes get a backslash before them.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}
}  // namespace

std::string list_text(const std::vector<ScreenEntry>& screens) {
  std::string out = "[";
  for (std::size_t i = 0; i < screens.size(); ++i) {
    const auto& s = screens[i];
    if (i > 0) out += ", ";
    out += "(" + quoted(s.device_name) + ", " + quoted(s.monitor_id) + ", (" + std::to_string(s.x) +
           ", " + std::to_string(s.y) + "), (" + std::to_string(s.width) + ", " +
           std::to_string(s.height) + "))";
  }
  return out + "]";
}

// Triples are sorted and made distinct first, so each size lists its rates ascending. Each triple
// of a size builds the same line and the find keeps one: (1280, 720, 50) and (1280, 720, 60) give
// "1280x720 @ 50/60".
std::vector<std::string> mode_lines(const std::vector<Mode>& modes) {
  std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> triples;
  for (const auto& m : modes) triples.emplace_back(m.width, m.height, m.rate);
  std::sort(triples.begin(), triples.end());
  triples.erase(std::unique(triples.begin(), triples.end()), triples.end());
  std::vector<std::string> lines;
  for (const auto& [w, h, r] : triples) {
    std::string rates;
    for (const auto& [w2, h2, r2] : triples) {
      if (w2 != w || h2 != h) continue;
      if (!rates.empty()) rates += "/";
      rates += std::to_string(r2);
    }
    std::string line = std::to_string(w) + "x" + std::to_string(h) + " @ " + rates;
    if (std::find(lines.begin(), lines.end(), line) == lines.end()) lines.push_back(line);
  }
  return lines;
}

}  // namespace nyro::vdd
