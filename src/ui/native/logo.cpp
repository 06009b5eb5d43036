/*
 * Pulls the logo outline from the page's SVG path text: the d attribute is split into
 * blank-separated tokens, which are read as x y pairs, with a polygon started at each M and ended
 * at each Z. Coordinates are scaled into fractions of the mark's box.
 */
#include "ui/native/logo.h"

#include <charconv>
#include <string>

namespace nyro::ui::native {
namespace {

// A token that is not wholly a number reads as 0 rather than stopping the parse.
float number(std::string_view token) {
  float v = 0;
  const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), v);
  return error == std::errc() && end == token.data() + token.size() ? v : 0.0f;
}

std::vector<std::string_view> tokens(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
  while (i < text.size()) {
    while (i < text.size() && blank(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !blank(text[i])) ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

}  // namespace

Logo parse_logo(std::string_view page) {
  Logo logo;
  // Only the first d=" after the first class="mark" is read; if either marker or the closing quote
  // is missing, the logo is empty.
  const std::size_t mark = page.find("class=\"mark\"");
  if (mark == std::string_view::npos) return logo;
  const std::size_t d = page.find(" d=\"", mark);
  if (d == std::string_view::npos) return logo;
  const std::size_t start = d + 4;
  const std::size_t end = page.find('"', start);
  if (end == std::string_view::npos) return logo;

  Polygon current;
  auto close = [&] {
    if (!current.empty()) logo.push_back(std::move(current));
    current.clear();
  };
  const auto words = tokens(page.substr(start, end - start));
  for (std::size_t i = 0; i < words.size(); ++i) {
    std::string_view token = words[i];
    if (token == "Z") {
      close();
      continue;
    }
    if (token.front() == 'M') {
      close();
      token.remove_prefix(1);
    } else if (token.front() == 'L') {
      token.remove_prefix(1);
    }
    // "M" or "L" standing alone: the number follows as the next token.
    if (token.empty()) continue;
    if (i + 1 >= words.size()) break;  // an x without its y
    std::string_view y = words[++i];
    bool closes = false;
    // A y such as "340Z" carries the close, so the point is added first and its polygon is closed
    // after it.
    while (!y.empty() && y.back() == 'Z') {
      y.remove_suffix(1);
      closes = true;
    }
    // For example the pair 771 676.5 becomes (0.5, 0.5).
    current.emplace_back(number(token) / 1542.0f, number(y) / 1353.0f);
    if (closes) close();
  }
  // A polygon still open at the end of the path is kept.
  close();
  return logo;
}

}  // namespace nyro::ui::native
