/*
 * Sets the user's default application for one MIME type. with_default is a pure text rewrite of
 * mimeapps.list that keeps every unrelated line. set_default reads the file from the XDG
 * configuration folder, follows a link to the real file, and writes back only when the text
 * changed, keeping the old permission bits.
 */
#include "update/protocol/mimeapps.h"

#include <sys/stat.h>

#include <vector>

#include "proto/config.h"
#include "update/install/xdg.h"

namespace nyro::protocol {

namespace fs = std::filesystem;

namespace {

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // The trailing '\r' is stripped too, so lines from a file with CRLF endings still match.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

bool is_group(std::string_view line) {
  line = trim_blanks(line);
  return line.starts_with("[") && line.ends_with("]");
}

}  // namespace

std::string with_default(std::string_view text, std::string_view mime_type,
                         std::string_view desktop_id) {
  // A final newline leaves no empty last line: "a\nb\n" splits into "a" and "b", and the output
  // adds a newline after each line.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  // For example "x-scheme-handler/nyro=nyro-url.desktop;".
  const std::string entry = std::string(mime_type) + "=" + std::string(desktop_id) + ";";
  std::vector<std::string> out;
  bool in_defaults = false;
  bool written = false;
  for (auto line : lines) {
    if (is_group(line)) {
      in_defaults = trim_blanks(line) == "[Default Applications]";
      out.emplace_back(line);
      // The entry goes only under the first [Default Applications] header; a later group of that
      // name still loses its old keys for the type but gets no second entry.
      if (in_defaults && !written) {
        out.push_back(entry);
        written = true;
      }
      continue;
    }
    const auto eq = line.find('=');
    // Keys are compared after trimming, so "x-scheme-handler/nyro = old.desktop;" is dropped as
    // well; lines without '=' are kept.
    if (in_defaults && eq != std::string_view::npos &&
        trim_blanks(line.substr(0, eq)) == mime_type) {
      continue;  // replaced by the entry written under the group's header
    }
    out.emplace_back(line);
  }
  if (!written) {
    // A blank line separates the appended group from a last line that is not empty.
    if (!out.empty() && !out.back().empty()) out.emplace_back();
    out.emplace_back("[Default Applications]");
    out.push_back(entry);
  }
  std::string result;
  for (const auto& line : out) result += line + "\n";
  return result;
}

Status set_default(std::string_view mime_type, std::string_view desktop_id) {
  const fs::path dir = install::config_home();
  std::error_code error;
  fs::create_directories(dir, error);
  fs::path file = dir / "mimeapps.list";
  // A link to a file kept elsewhere stays a link: its target is rewritten.
  if (fs::is_symlink(file, error)) {
    file = fs::canonical(file, error);
    if (error) return fail(error.message());
  }
  const std::string old = proto::read_file(file).value_or("");
  const std::string text = with_default(old, mime_type, desktop_id);
  // An unchanged text is not written again.
  if (text == old) return {};
  unsigned mode = 0644;
  // A new file, or one whose stat fails, gets 0644.
  if (struct stat info{}; ::stat(file.c_str(), &info) == 0) mode = info.st_mode & 07777;
  return proto::replace_file(file, text, mode);
}

}  // namespace nyro::protocol
