/*
 * Builds desktop-entry text. plain_text refuses broken UTF-8 and control characters, entry_value
 * escapes a string value, exec_argument adds Exec quoting and percent doubling before that
 * escaping, and shortcut_entry and scheme_entry assemble whole entries from them.
 */
#include "update/install/desktop_entry.h"

#include "core/utf8.h"

namespace nyro::install {

namespace {

// The characters that make an Exec argument need quotes.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

Status plain_text(std::string_view text) {
  if (!utf8::valid(text)) return fail("the path is not valid UTF-8");
  std::size_t pos = 0;
  // Every code point is checked, so a newline or other control character cannot start a new key
  // line.
  while (auto c = utf8::next(text, pos)) {
    if (utf8::is_control(*c)) return fail("the path holds a control character");
  }
  return {};
}

}  // namespace

Result<std::string> entry_value(std::string_view text) {
  if (auto ok = plain_text(text); !ok) return ok.take_error();
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\') {
      out += "\\\\";
    } else if (text[i] == ' ' && i == 0) {
      out += "\\s";
    } else {
      out += text[i];
    }
  }
  return out;
}

Result<std::string> exec_argument(std::string_view text) {
  if (auto ok = plain_text(text); !ok) return ok.take_error();
  // Quoted only when needed: some tools (xdg-mime) read a plain first word only.
  if (text.find_first_of(kReserved) == std::string_view::npos) {
    std::string plain;
    // Example: /opt/100%/nyro becomes /opt/100%%/nyro, since a single % starts a field code in
    // Exec.
    for (char c : text) plain += c == '%' ? std::string("%%") : std::string(1, c);
    return entry_value(plain);
  }
  std::string quoted = "\"";
  for (char c : text) {
    // Example: the path /a b$ becomes "/a b\$" here, and entry_value then doubles the backslash to
    // "/a b\\$".
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  return entry_value(quoted);
}

Result<std::string> shortcut_entry(const std::filesystem::path& target) {
  auto exec = exec_argument(target.string());
  if (!exec) return exec.take_error();
  std::string entry =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=NYRO\n"
      "Exec=" +
      *exec + "\n";
  // A target without a folder gets no Path key.
  if (target.has_parent_path()) {
    auto folder = entry_value(target.parent_path().string());
    if (!folder) return folder.take_error();
    entry += "Path=" + *folder + "\n";
  }
  entry += "Terminal=false\n";
  return entry;
}

Result<std::string> scheme_entry(const std::filesystem::path& exe) {
  auto exec = exec_argument(exe.string());
  if (!exec) return exec.take_error();
  return std::string(
             "[Desktop Entry]\n"
             "Type=Application\n"
             "Name=NYRO invite\n"
             "Exec=") +
         *exec + " open %u\n" +
         "MimeType=x-scheme-handler/nyro;\n"
         "NoDisplay=true\n"
         "Terminal=false\n";
}

}  // namespace nyro::install
