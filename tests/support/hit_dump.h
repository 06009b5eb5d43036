// The native window's hit dump (NYRO_HIT_DUMP): the drawn actions of its last frame, each a line
// "name x y w h" in window pixels, and the xdotool words that click them as a person does.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/eventually.h"

namespace nyro::test {

// One drawn action as the window's hit dump lists it: its name and rectangle in window pixels.
struct Spot {
  std::string name;
  int x = 0, y = 0, w = 0, h = 0;
};

// The actions of the last frame the window wrote; none while there is no dump yet.
inline std::vector<Spot> spots(const std::filesystem::path& dump) {
  std::ifstream in(dump);
  std::vector<Spot> out;
  std::string line;
  while (std::getline(in, line)) {
    // The name may hold blanks (a guest's token does not): the four numbers are the last words.
    std::istringstream words(line);
    std::vector<std::string> parts;
    for (std::string word; words >> word;) parts.push_back(word);
    if (parts.size() < 5) continue;
    const std::size_t n = parts.size();
    Spot spot{"", std::stoi(parts[n - 4]), std::stoi(parts[n - 3]), std::stoi(parts[n - 2]),
              std::stoi(parts[n - 1])};
    for (std::size_t i = 0; i + 4 < n; ++i) spot.name += (i ? " " : "") + parts[i];
    out.push_back(spot);
  }
  return out;
}

// The action named `name` in the last frame, if the window drew it.
inline std::optional<Spot> find_spot(const std::filesystem::path& dump, const std::string& name) {
  for (const Spot& spot : spots(dump))
    if (spot.name == name) return spot;
  return std::nullopt;
}

// The drawn action that `matches` picks once the window draws one; an empty name if none came.
inline Spot wait_spot(const std::filesystem::path& dump,
                      const std::function<bool(const Spot&)>& matches) {
  Spot found;
  eventually([&] {
    for (const Spot& s : spots(dump))
      if (matches(s)) {
        found = s;
        return true;
      }
    return false;
  });
  return found;
}
inline Spot wait_spot(const std::filesystem::path& dump, const std::string& name) {
  return wait_spot(dump, [&](const Spot& s) { return s.name == name; });
}

// The xdotool words (after the program's name) of a click at (x, y) in `window`'s pixels.
inline std::vector<std::string> click_words(std::uint64_t window, int x, int y) {
  return {"mousemove", "--window", std::to_string(window), std::to_string(x), std::to_string(y),
          "click", "1"};
}
// The same in the middle of a drawn action.
inline std::vector<std::string> click_words(std::uint64_t window, const Spot& spot) {
  return click_words(window, spot.x + spot.w / 2, spot.y + spot.h / 2);
}

}  // namespace nyro::test
