/*
 * Resolves the user's XDG folders. The data and config homes come from proto::xdg_dir, with a
 * fallback under home. The desktop folder is read from user-dirs.dirs, defaults to ~/Desktop, and
 * is returned only when it exists as a directory.
 */
#include "update/install/xdg.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "proto/user_dirs.h"

namespace nyro::install {

namespace fs = std::filesystem;

namespace {

// The XDG rule, "." without a home.
fs::path base_dir(const char* variable, const char* fallback) {
  return proto::xdg_dir(variable, fallback).value_or(".");
}

// The value of one line `XDG_DESKTOP_DIR="$HOME/Desktop"`: quoted, with "$HOME" only at its
// start and backslash escapes for quotes and backslashes.
std::optional<fs::path> user_dir_value(std::string_view value, const fs::path& home_dir) {
  // A value must be quoted and either start with $HOME or be absolute; anything else is ignored
  // and the default stays.
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::nullopt;
  value = value.substr(1, value.size() - 2);
  std::string path;
  if (value.starts_with("$HOME")) {
    path = home_dir.string();
    value.remove_prefix(5);
  } else if (!value.starts_with("/")) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A backslash keeps the character after it, and a lone trailing backslash is kept as it is.
    // Example: "$HOME/My \"D\"" gives the home folder followed by /My "D".
    if (value[i] == '\\' && i + 1 < value.size()) ++i;
    path += value[i];
  }
  return fs::path(path);
}

}  // namespace

fs::path data_home() { return base_dir("XDG_DATA_HOME", ".local/share"); }

fs::path config_home() { return base_dir("XDG_CONFIG_HOME", ".config"); }

std::optional<fs::path> desktop_dir() {
  auto h = proto::home_dir();
  if (!h) return std::nullopt;
  fs::path dir = *h / "Desktop";
  std::ifstream file(config_home() / "user-dirs.dirs");
  // Every matching line is read, so a later valid line wins over an earlier one; a missing or
  // unreadable file leaves ~/Desktop.
  for (std::string line; std::getline(file, line);) {
    const std::string_view key = "XDG_DESKTOP_DIR=";
    std::string_view text(line);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    if (!text.starts_with(key)) continue;
    text.remove_prefix(key.size());
    // Trailing spaces, tabs and a carriage return are cut, so the closing quote is the last
    // character.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
      text.remove_suffix(1);
    }
    if (auto value = user_dir_value(text, *h)) dir = *value;
  }
  std::error_code error;
  if (!fs::is_directory(dir, error)) return std::nullopt;
  return dir;
}

}  // namespace nyro::install
