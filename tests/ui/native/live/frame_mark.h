// How the demo window names what a settled frame shows (the state text and the notice line), so
// a test waits for the very frame it needs before it looks at the screen.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace nyro::ui::native::testing {

inline std::string frame_mark(std::string_view state, std::string_view notice) {
  std::uint64_t h = 14695981039346656037ull;  // FNV-1a
  const auto add = [&h](std::string_view text) {
    for (const char c : text) {
      h ^= static_cast<unsigned char>(c);
      h *= 1099511628211ull;
    }
  };
  add(state);
  add(std::string_view("\xFF", 1));
  add(notice);
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
  return out;
}

}  // namespace nyro::ui::native::testing
