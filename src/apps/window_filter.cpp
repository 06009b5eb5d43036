/*
 * Decides which windows get listed and picks a program's window to share. accept() turns the facts
 * gathered by the platform code into an AppWindow, or into nothing, in a fixed order of tests.
 * best_match() ranks the windows that were accepted. Names are compared with ascii_iequal, which
 * folds only A to Z, so other bytes must match exactly.
 */
#include "apps/window_filter.h"

#include "core/utf8.h"

namespace nyro::apps {
namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Titles are UTF-8; white space is any Unicode white space, not only the ASCII kind.
bool has_visible_character(const std::string& title) { return !utf8::trim(title).empty(); }

// Windows of this system's own program are never offered, whichever process shows them.
bool excluded_exe(const std::string& exe) { return ascii_iequal(exe, "nyro"); }

}  // namespace

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

std::optional<AppWindow> accept(const WindowFacts& facts, std::int64_t own_pid) {
  if (!facts.visible || facts.owned) return std::nullopt;
  if (facts.tool || facts.desktop) return std::nullopt;
  if (!has_visible_character(facts.title)) return std::nullopt;
  if (facts.title == "NYRO") return std::nullopt;
  // An unknown pid of 0 never matches this process.
  if (facts.pid != 0 && facts.pid == own_pid) return std::nullopt;
  if (excluded_exe(facts.exe)) return std::nullopt;
  AppWindow window{facts.window_id, facts.title, facts.exe, 0, 0, facts.minimised};
  // The size floor applies only to shown windows. A window under 200 x 150 is left out, while a
  // 1920 x 1080 one is kept at that size.
  if (!facts.minimised) {
    const Rect client = facts.client.value_or(Rect{});
    if (client.width() < 200 || client.height() < 150) return std::nullopt;
    window.w = client.width();
    window.h = client.height();
  }
  return window;
}

std::optional<AppWindow> best_match(const std::vector<AppWindow>& windows, const std::string& exe) {
  std::optional<AppWindow> best;
  // An empty name would otherwise match every window whose exe could not be read.
  if (exe.empty()) return best;
  auto key = [](const AppWindow& w) {
    // The pair orders shown windows before minimised ones, then larger areas first. The product is
    // taken in 64 bits so large sizes cannot overflow an int.
    return std::pair{!w.minimised, static_cast<std::int64_t>(w.w) * static_cast<std::int64_t>(w.h)};
  };
  for (const auto& w : windows) {
    if (!ascii_iequal(w.exe, exe)) continue;
    // Using >= lets a later window replace an equal one.
    if (!best || key(w) >= key(*best)) best = w;
  }
  return best;
}

}  // namespace nyro::apps
